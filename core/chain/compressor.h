// The speech processing the AM, FM and SSB transmitters share: a drive gain into a hard clipper
// on the magnitude, and a short look-ahead peak limiter.
#pragma once

#include <cstdint>

#include "chain/blockBuffer.h"
#include "runtime/buff.h"

namespace vc {

// dst := src x (2 x compression), every sample above magnitude 1 then brought to magnitude 1
// with its phase kept. dst holds at least src's count samples and may be src.
void driveAndClip(const buff<complexFloat>& src, double compression, const buff<complexFloat>& dst);

// Brings peaks above magnitude 1 down with the soft knee g -> g / (2g - 1) found over a window
// of 6 samples (0.1 ms at 48 kHz, 4.8 samples, rounded to 5 and made even) around each sample,
// then scales by a fixed output gain. The stream leaves it 3 samples late.
class lookAheadLimiter {
 public:
  static constexpr std::uint64_t window = 6;

  explicit lookAheadLimiter(float outputGain);

  // Appends one block of at most 512 samples (a longer one prints " buff copy error" and the
  // previous block is used again) and writes the first out.count (at most 512) limited samples.
  void process(const buff<complexFloat>& block, const buff<complexFloat>& out);

 private:
  blockBuffer buffer_{window};
  float outputGain_;
};

}  // namespace vc
