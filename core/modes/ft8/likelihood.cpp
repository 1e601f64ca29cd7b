#include "modes/ft8/likelihood.h"

#include <algorithm>
#include <cmath>

namespace vc::ft8 {

namespace {

// Largest level among the bit groups whose bit `bit` (counted from the most significant of
// `bits`) equals `value`.
int maxWhere(const int* s, int groups, int bits, int bit, int value) {
  int best = 0;
  for (int j = 0; j < groups; ++j)
    if (((j >> (bits - 1 - bit)) & 1) == value) best = std::max(best, s[j]);
  return best;
}

}  // namespace

void extractLikelihood(const protocolParams& p, const waterfall& wf, syncCandidate& c, float* L) {
  const int bits = p.bitsPerSymbol;
  const int groups = 1 << bits;
  int levelSum = 0;
  for (int k = 0; k < p.dataSymbols; ++k) {
    // Data symbols run in groups of 29 after each Costas pattern.
    const int symbol = k + p.syncLength * (k / 29 + 1);
    const std::uint8_t* q = wf.row(c.timeOffset + symbol, c.timeSub, c.freqSub) + c.freqOffset;
    int s[8];
    for (int j = 0; j < groups; ++j) s[j] = q[p.grayMap[static_cast<std::size_t>(j)]];
    for (int b = 0; b < bits; ++b)
      L[k * bits + b] = static_cast<float>(maxWhere(s, groups, bits, b, 1) - maxWhere(s, groups, bits, b, 0));
    levelSum += q[0];
  }
  c.level = levelSum / p.dataSymbols;

  float sum = 0.0f;
  float sum2 = 0.0f;
  for (int n = 0; n < codewordBits; ++n) {
    sum += L[n];
    sum2 += L[n] * L[n];
  }
  const float variance = (sum2 - sum * sum / codewordBits) / codewordBits;
  // Flat likelihoods (variance 0) stay 0 rather than becoming NaN.
  if (variance <= 0.0f) return;
  const float scale = std::sqrt(16.0f / variance);
  for (int n = 0; n < codewordBits; ++n) L[n] *= scale;
}

}  // namespace vc::ft8
