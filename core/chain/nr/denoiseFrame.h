// The frame step of the noise suppressor: one 512-sample frame of 48 kHz audio in the 16-bit
// range through the high-pass, the analysis, the network, the pitch filter, the band gains and
// the overlap-add synthesis. The output lags the input by one frame.
#pragma once

#include <span>

#include "chain/nr/denoiseConstants.h"
#include "chain/nr/denoiseState.h"
#include "runtime/buff.h"

namespace vc::nr {

// The input filter (1 - 2z^-1 + z^-2) / (1 - 1.99599z^-1 + 0.996z^-2); `memory` carries over.
void highPassBiquad(std::span<float, frameSize> out, std::span<float, 2> memory,
                    std::span<const float, frameSize> in);

// Pulls each band gain g to g a + (1 - a), a = amount / 100.
void blendGains(std::span<float, bandCount> g, float amount);

// Adds the pitch-delayed spectrum P to X in each band as far as the band's pitch correlation Exp
// exceeds what the gain g leaves of it, then scales each band back to its energy Ex.
void pitchFilter(std::span<complexFloat, binCount> X, std::span<const complexFloat, binCount> P,
                 std::span<const float, bandCount> Ex, std::span<const float, bandCount> Ep,
                 std::span<const float, bandCount> Exp, std::span<const float, bandCount> g);

// Denoises `in` into `out` (which may be `in`) and returns the voice-activity probability, 0 for a
// silent frame. `amount` in percent blends the network's band gains (blendGains): 100 uses them
// as they are, 0 leaves every band at gain 1. A frame that holds a
// NaN or an infinity, or whose high-passed samples pass 1e12 in magnitude, is taken as a frame of
// zeros and the high-pass starts afresh, so no state keeps such values and the next frame is
// processed as usual.
float denoiseFrame(denoiseState& st, std::span<float, frameSize> out,
                   std::span<const float, frameSize> in, float amount);

}  // namespace vc::nr
