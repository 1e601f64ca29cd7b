#include "chain/agc.h"

#include <algorithm>
#include <cmath>

namespace vc {

namespace {

constexpr float sampleRate = 48000.0f;
// At or below this the squelch gate is off.
constexpr float squelchOff = -180.0f;

float clip(float x) noexcept { return x < -1.0f ? -1.0f : std::min(1.0f, x); }

// Truncated like a plain conversion; a NaN or out-of-range hang time from the front end would
// make that conversion undefined, so it is bounded first.
int32_t hangSamplesOf(float seconds) noexcept {
  const float n = seconds * sampleRate;
  if (!(n > 0.0f)) return 0;
  if (n >= 2147483520.0f) return 2147483520;
  return static_cast<int32_t>(n);
}

}  // namespace

agc::agc(std::shared_ptr<syncTask> executor) : asyncObject(std::move(executor)) {}

buff<float> agc::process(const buff<float>& audio, bool freeze, bool applyVolume, float signalDb) {
  const float v = applyVolume ? Volume.get() : 1.0f;

  if (!Enabled.get()) {
    const float s = std::pow(10.0f, static_cast<float>(ManualGain.get())) * v;
    for (float& x : audio) x = clip(s * x);
    return audio;
  }

  if (Squelch.get() > squelchOff) {
    if (signalDb < Squelch.get())
      audio.fill(0.0f);
    else
      for (float& x : audio) x *= v;
    return audio;
  }

  // Coefficients and target once per block: the sample loop has no division or transcendental.
  const float a = std::exp(-1.0f / (Attack.get() * sampleRate));
  const float d = std::exp(-1.0f / (Decay.get() * sampleRate));
  if (freeze) {
    const auto s = static_cast<float>(v * gain_);
    for (float& x : audio) x = clip(s * x);
    return audio;
  }

  float peak = 0.0f;
  for (float x : audio) peak = std::max(peak, std::fabs(x));
  const double maxLin = std::pow(10.0, static_cast<double>(MaxGain.get()) / 20.0);
  const float w = peak > 0.0f ? 1.0f / (peak * 1.2f) : 200.0f;
  const int32_t hangSamples = hangSamplesOf(Hang.get());
  const float attackPull = (1.0f - a) * w;
  const float decayPull = (1.0f - d) * w;

  double g = gain_;
  int32_t hang = hangCounter_;
  for (float& x : audio) {
    if (w < g) {
      g = attackPull + a * g;
      hang = hangSamples;
    } else if (hang > 0) {
      --hang;
    } else {
      g = decayPull + d * g;
    }
    g = std::min(maxLin, g);
    x = clip(static_cast<float>(v * g) * x);
  }
  gain_ = g;
  hangCounter_ = hang;
  return audio;
}

}  // namespace vc
