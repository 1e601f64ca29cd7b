// Search of the spectrogram for the protocol's Costas synchronisation patterns.
#pragma once

#include <cstdint>

#include "modes/ft8/ft8Constants.h"
#include "modes/ft8/waterfall.h"

namespace vc::ft8 {

struct syncCandidate {
  std::int16_t score;
  std::int16_t timeOffset;  // blocks; may be negative
  std::int16_t freqOffset;  // bins
  std::uint8_t timeSub;
  std::uint8_t freqSub;
  std::int32_t level;       // mean tone-0 level over the data symbols, set by the likelihoods
};
static_assert(sizeof(syncCandidate) == 12);

inline constexpr int maxCandidates = 240;
inline constexpr int minScore = 30;

// Writes at most maxCandidates candidates scoring minScore or more and returns their number.
// They are left in the order of a min-heap by score, the order in which they are decoded.
int findCandidates(const protocolParams& p, const waterfall& wf, syncCandidate* candidates);

inline int findCandidatesFt8(const waterfall& wf, syncCandidate* candidates) {
  return findCandidates(ft8Params, wf, candidates);
}
inline int findCandidatesFt4(const waterfall& wf, syncCandidate* candidates) {
  return findCandidates(ft4Params, wf, candidates);
}

}  // namespace vc::ft8
