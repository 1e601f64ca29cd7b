// Hands every receive and transmit block to front-end callbacks at once, on the worker that
// processes the channel; the front end works on the engine's own samples during the call.
#pragma once

#include "chain/modDemod.h"
#include "runtime/bareEvent.h"

namespace vc {

class proxyModDemod : public modDemod {
 public:
  explicit proxyModDemod(std::shared_ptr<syncTask> executor);

  // (complex array header sharing the receive block)
  bareEvent<void (*)(void*)> rxChunk;
  // (header sharing the microphone block, header sharing the transmit block to fill)
  bareEvent<void (*)(void*, void*)> getTxChunk;

  buff<float> demodulate(const buff<complexFloat>& block) override;
  void modulate(const buff<complexFloat>& mic, const buff<complexFloat>& out) override;
};

}  // namespace vc
