// Bit likelihoods of a candidate's data symbols, read from the spectrogram.
#pragma once

#include "modes/ft8/candidates.h"
#include "modes/ft8/ft8Constants.h"
#include "modes/ft8/waterfall.h"

namespace vc::ft8 {

// Writes codewordBits log-likelihoods (positive: bit 1), scaled to a variance of 16, and sets
// the candidate's level. The candidate lies within the ranges findCandidates searches, so every
// data symbol lies inside the spectrogram.
void extractLikelihood(const protocolParams& p, const waterfall& wf, syncCandidate& c, float* L);

inline void extractLikelihoodFt8(const waterfall& wf, syncCandidate& c, float* L) {
  extractLikelihood(ft8Params, wf, c, L);
}
inline void extractLikelihoodFt4(const waterfall& wf, syncCandidate& c, float* L) {
  extractLikelihood(ft4Params, wf, c, L);
}

}  // namespace vc::ft8
