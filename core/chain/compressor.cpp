/*
 * Limits complex samples by magnitude, scaling both parts alike so the phase survives. The clipper
 * is stateless; the limiter carries its last samples in buffer_, so blocks must arrive in stream
 * order.
 */
#include "chain/compressor.h"

#include <algorithm>
#include <cmath>

namespace vc {

void driveAndClip(const buff<complexFloat>& src, double compression, const buff<complexFloat>& dst) {
  const auto drive = static_cast<float>(2.0 * compression);
  for (std::uint64_t i = 0; i < src.count; ++i) {
    const complexFloat x = src[i] * drive;
    const float power = std::norm(x);
    dst[i] = power > 1.0f ? x / std::sqrt(power) : x;
  }
}

lookAheadLimiter::lookAheadLimiter(float outputGain) : outputGain_(outputGain) {}

void lookAheadLimiter::process(const buff<complexFloat>& block, const buff<complexFloat>& out) {
  const buff<complexFloat> whole = buffer_.wholeView();
  // The last samples of the previous block become the history the window looks back into.
  std::copy(buffer_.blockEnd() - window, buffer_.blockEnd(), whole.data);
  // Must follow the history copy, since it overwrites the tail saved there.
  block.copy(buffer_.blockView());
  const std::uint64_t n = std::min<std::uint64_t>(out.count, blockBuffer::blockSize);
  for (std::uint64_t i = 0; i < n; ++i) {
    float peak = 0.0f;
    for (std::uint64_t k = 0; k < window; ++k) peak = std::max(peak, std::norm(whole[i + k]));
    const float g = std::sqrt(peak);
    const complexFloat s = whole[i + window / 2];
    // The knee is continuous at g = 1, where the divisor is 1; a peak of 2 is divided by 3.
    out[i] = g <= 1.0f ? s * outputGain_ : s * (outputGain_ / (2.0f * g - 1.0f));
  }
}

}  // namespace vc
