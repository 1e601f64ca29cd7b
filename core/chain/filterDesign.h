// Windowed-sinc design of the chain's complex band-pass filters and the 7-term Blackman-Harris
// window they use.
#pragma once

#include "runtime/buff.h"

namespace vc {

// The single-precision value of pi. The designs use it on purpose: their taps, and so every
// filter's response, depend on it in the last bits.
inline constexpr float singlePi = 3.14159274f;

// N window values, symmetric, with the half-sample offset that leaves no zero end points (the
// centre value of an odd N is 1). Empty for N of 0 or less.
buff<float> blackmanHarrisWindow(int N);

// M complex taps passing low ... high Hz (edges may be negative, low < high) at `rate`: N taps
// designed, taps N ... M-1 zero. Pass-band gain about 1, no normalisation. Taps at N and beyond
// M are dropped when M < N; nothing is designed for N of 0 or less.
buff<complexFloat> designBandPass(float low, float high, int rate, int N, int M);

// The same at 48000 Hz without the window, for builders that shape the response first and
// window it themselves.
buff<complexFloat> designBandPassUnwindowed(float low, float high, int N, int M);

}  // namespace vc

namespace vc {

// The minimum-phase equivalent of a filter (same magnitude response, energy moved to the start
// of the response) by folding the real cepstrum on 32768 points; same length as taps. Taps past
// 32768 are not used, and the result past 32768 is zero.
buff<complexFloat> minimumPhase(const buff<complexFloat>& taps);

}  // namespace vc
