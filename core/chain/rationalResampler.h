// Converts a channel's rate by up/down with a polyphase windowed-sinc filter, for the ratios
// that a power-of-two decimation leaves over. The caller fills a view at the end of the history
// (prepare), then takes as many outputs as the history allows (process).
#pragma once

#include <cstdint>

#include "runtime/buff.h"

namespace vc {

// Splits a rate conversion from `from` to `to` into a power-of-two decimation (the result)
// followed by a rational resampling by *up / *down. Returns 0 with up = down = 1 when `to` is
// above `from` or either rate is not positive.
int rationalRatio(int from, int to, int* up, int* down);

class rationalResampler {
 public:
  static constexpr std::int64_t historyLength = 8192;

  // up x 47 taps, phase p and tap j at p x 47 + j.
  buff<float> taps;
  buff<complexFloat> history;
  // 0 and 0 while inactive.
  std::int64_t up = 0;
  std::int64_t down = 0;
  // Outputs made in the current cycle of up x down.
  std::int64_t outputIndex = 0;
  std::int64_t tapsPerPhase = 47;
  std::int64_t historyStart = 160;
  std::int64_t historyFill = 160;
  // Input sample number (within the cycle) of history[0].
  std::int64_t historyOffset = -113;

  // The inactive resampler.
  rationalResampler() = default;
  // A resampler by up/down with a 14 kHz pass band at the output's 48 kHz; inactive for a
  // factor of 0 or less.
  rationalResampler(int up, int down);

  bool active() const noexcept { return up > 0; }

  // A view of n samples at the end of the history for the caller to fill. Empty, with a log
  // line, when n samples do not fit beside the history still needed (or the resampler is
  // inactive).
  buff<complexFloat> prepare(std::int64_t n);

  // Fills out with as many samples as the history allows and returns their number.
  int process(const buff<complexFloat>& out);
};

}  // namespace vc
