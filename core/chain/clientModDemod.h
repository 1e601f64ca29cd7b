// Hands every receive block to the front end through the update queue, numbered, and plays the
// real parts as mono audio.
#pragma once

#include <cstdint>

#include "chain/modDemod.h"
#include "runtime/bareEvent.h"

namespace vc {

class clientModDemod : public modDemod {
 public:
  explicit clientModDemod(std::shared_ptr<syncTask> executor);

  // (complex array header the front end frees with complexArray_delete, sequence number)
  bareEvent<void (*)(void*, int32_t)> rxChunk;

  buff<float> demodulate(const buff<complexFloat>& block) override;

 private:
  // Counts every demodulated block, posted or not, wrapping as a 32-bit integer.
  uint32_t blockCount_ = 0;
};

// The real part of every sample: the pass-through modes' audio.
buff<float> realParts(const buff<complexFloat>& block);

}  // namespace vc
