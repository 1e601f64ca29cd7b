// Analysis of one frame: its spectrum and band energies, the pitch and the pitch-delayed
// spectrum, and the 42 features the network reads (22 band cepstra, with the first 6 smoothed
// over 3 frames; their first and second differences; 6 cepstra of the pitch correlation; the
// pitch period; the spectral variability).
#pragma once

#include <span>

#include "chain/nr/denoiseConstants.h"
#include "chain/nr/denoiseState.h"
#include "runtime/buff.h"

namespace vc::nr {

// Fills X, P, Ex, Ep, Exp and the features from the high-passed frame `in` and advances the
// state's analysis memory, pitch buffer and pitch; on a frame whose summed band energy is below
// `threshold` the features are all 0, the cepstral memory is left alone and the result is true.
bool computeFrameFeatures(denoiseState& st, std::span<complexFloat, binCount> X,
                          std::span<complexFloat, binCount> P, std::span<float, bandCount> Ex,
                          std::span<float, bandCount> Ep, std::span<float, bandCount> Exp,
                          std::span<float, featureCount> features,
                          std::span<const float, frameSize> in, float threshold);

}  // namespace vc::nr
