#include "chain/amModDemod.h"

#include <algorithm>
#include <cmath>

namespace vc {

namespace {

// 0.5 / sqrt(2) on each of I and Q: a carrier of magnitude 0.5 at 45 degrees.
const auto carrier = static_cast<float>(0.5 / std::sqrt(2.0));
constexpr float audioWeight = 0.48f;
constexpr double dcTracking = 0.01;

}  // namespace

amModDemod::amModDemod(std::shared_ptr<syncTask> executor)
    : modDemod(std::move(executor)),
      tx_(150.0f, [](const buff<float>& curve, std::size_t i, double, complexFloat& bin) { bin *= curve[i]; }) {}

buff<float> amModDemod::demodulate(const buff<complexFloat>& block) {
  buff<float> audio(block.count);
  for (std::uint64_t i = 0; i < block.count; ++i) {
    const float a = std::hypot(block[i].real(), block[i].imag());
    // A sample that is not a number would stay in the tracker for ever.
    if (!std::isfinite(a)) {
      audio[i] = 0.0f;
      continue;
    }
    dcLevel_ += (a - dcLevel_) * dcTracking;
    audio[i] = static_cast<float>(a - dcLevel_);
  }
  return audio;
}

void amModDemod::modulate(const buff<complexFloat>& mic, const buff<complexFloat>& out) {
  const buff<complexFloat> y = tx_.process(mic, compression.get());
  const std::uint64_t n = std::min(out.count, y.count);
  for (std::uint64_t i = 0; i < n; ++i) out[i] = complexFloat(audioWeight * y[i].real() + carrier, carrier);
}

}  // namespace vc
