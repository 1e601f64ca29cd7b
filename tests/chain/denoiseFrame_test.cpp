// The frame step of the noise suppressor: with amount 0 it passes the high-passed input one frame
// late and takes out everything from 18,750 Hz up (checked against scipy's filter of the same
// biquad); a silent frame passes through and reports no voice; a frame holding NaN, an infinity
// or values so large they overflow is taken as silence and the state recovers from it.
#include <gtest/gtest.h>

#include <array>
#include <cmath>
#include <numbers>
#include <random>
#include <vector>

#include "chain/nr/denoiseFrame.h"
#include "pythonOracle.h"

namespace {

using namespace vc::nr;

// A voiced sound (harmonics of 190 Hz below 8 kHz) and white noise at a level in the 16-bit
// range, with an optional tone above the last band.
std::vector<float> speechLike(std::size_t n, float highTone, unsigned seed, float noiseLevel = 300.0f) {
  std::mt19937 rng(seed);
  std::normal_distribution<float> noise(0.0f, noiseLevel);
  std::vector<float> x(n);
  for (std::size_t i = 0; i < n; ++i) {
    const double t = static_cast<double>(i) / 48000;
    double v = 0;
    for (int h = 1; h * 190 < 8000; ++h) v += std::cos(2 * std::numbers::pi * 190 * h * t + h) / h;
    x[i] = static_cast<float>(3000 * v + highTone * std::cos(2 * std::numbers::pi * 20000 * t)) + noise(rng);
  }
  return x;
}

std::vector<float> denoise(denoiseState& st, const std::vector<float>& x, float amount,
                           std::vector<float>* vad = nullptr) {
  std::vector<float> y(x.size());
  for (std::size_t at = 0; at + frameSize <= x.size(); at += frameSize) {
    const float p = denoiseFrame(st, std::span<float, frameSize>(y.data() + at, frameSize),
                                 std::span<const float, frameSize>(x.data() + at, frameSize), amount);
    if (vad) vad->push_back(p);
  }
  return y;
}

TEST(denoiseFrame, amountZeroPassesTheHighPassedInputOneFrameLateBelow18750Hz) {
  // Without noise, whose top fifth would go too.
  constexpr std::size_t frames = 40;
  const auto low = speechLike(frames * frameSize, 0.0f, 1, 0.0f);
  const auto x = speechLike(frames * frameSize, 2000.0f, 1, 0.0f);
  auto st = createDenoiseState();
  std::vector<float> vad;
  const auto y = denoise(*st, x, 0.0f, &vad);
  for (float p : vad) EXPECT_GE(p, 0.0f);

  vc::test::pythonOracle py;
  py.input(low);
  py.input(x);
  py.input(y);
  // Level of what differs from the high-passed, delayed input without the tone, and of the
  // 20 kHz tone left in the output, both against the input's level, in dB.
  const auto r = py.run(
      "low, x, y = load(0), load(1), load(2)\n"
      "ref = ss.lfilter([1, -2, 1], [1, -1.99599, 0.996], low)\n"
      "skip = 2048\n"
      "err = y[skip:] - ref[skip - 512:len(ref) - 512]\n"
      "db = lambda a: 10 * np.log10(np.mean(a ** 2))\n"
      "n = np.arange(skip, len(y))\n"
      "tone = lambda s: 2 * np.abs(np.mean(s * np.exp(-2j * np.pi * 20000 * n / 48000)))\n"
      "save([db(err) - db(ref[skip:]), 20 * np.log10(tone(y[skip:]) / tone(x[skip:]))])");
  EXPECT_LT(r[0], -50.0) << "difference from the high-passed input, dB";
  EXPECT_LT(r[1], -60.0) << "20 kHz tone, dB";
}

TEST(denoiseFrame, amountBlendsTheBandGainsTowardsOne) {
  const struct {
    float amount, gain, blended;
  } cases[] = {{50, 0.2f, 0.6f}, {0, 0.2f, 1.0f}, {0, 0.0f, 1.0f}, {100, 0.2f, 0.2f}, {100, 0.73f, 0.73f}, {25, 0.0f, 0.75f}};
  for (const auto& c : cases) {
    std::array<float, bandCount> g;
    g.fill(c.gain);
    blendGains(g, c.amount);
    for (float v : g) {
      EXPECT_FLOAT_EQ(v, c.blended) << c.amount << " " << c.gain;
      // The ends are exact: the network's gains as they are, or none at all.
      if (c.amount == 0 || c.amount == 100) {
        EXPECT_EQ(v, c.blended);
      }
    }
  }
}

TEST(denoiseFrame, silentFrameKeepsItsSpectrumAndTheLastGains) {
  // Loud frames, then long enough nothing for the high-pass to ring out, then a faint tone whose
  // band energies stay below the threshold.
  std::vector<float> x(28 * frameSize, 0.0f);
  const auto loud = speechLike(4 * frameSize, 0.0f, 2);
  std::copy(loud.begin(), loud.end(), x.begin());
  for (std::size_t i = 20 * frameSize; i < x.size(); ++i) x[i] = 0.4f * std::sin(0.05f * static_cast<float>(i));
  auto st = createDenoiseState();
  std::vector<float> y(x.size());
  std::vector<float> vad;
  std::array<float, bandCount> gains{};
  for (std::size_t f = 0; f < x.size() / frameSize; ++f) {
    if (f == 19) gains = st->lastGains;
    vad.push_back(denoiseFrame(*st, std::span<float, frameSize>(y.data() + f * frameSize, frameSize),
                               std::span<const float, frameSize>(x.data() + f * frameSize, frameSize),
                               100.0f));
  }
  EXPECT_GT(vad[2], 0.5f);
  for (std::size_t f = 19; f < vad.size(); ++f) EXPECT_EQ(vad[f], 0.0f) << f;
  EXPECT_EQ(st->lastGains, gains);

  vc::test::pythonOracle py;
  py.input(x);
  py.input(y);
  const auto r = py.run(
      "x, y = load(0), load(1)\n"
      "ref = ss.lfilter([1, -2, 1], [1, -1.99599, 0.996], x)\n"
      "save([np.max(np.abs(y[20 * 512:] - ref[19 * 512:-512])), np.max(np.abs(ref[19 * 512:]))])");
  EXPECT_LT(r[0], 1e-3 * r[1]);
}

TEST(denoiseFrame, frameOfNanInfinityOrOverflowIsSilenceAndTheStateRecovers) {
  constexpr std::size_t frames = 24;
  const auto clean = speechLike(frames * frameSize, 0.0f, 3);
  auto reference = createDenoiseState();
  const auto want = denoise(*reference, clean, 100.0f);

  // 9e11 is just inside what the analysis takes as samples: absurd but processed, without an
  // overflow anywhere; its echo in the high-pass lasts longer than the run.
  const struct {
    float value;
    bool silence;
  } cases[] = {{NAN, true}, {INFINITY, true}, {-INFINITY, true}, {1e38f, true}, {1e13f, true}, {9e11f, false}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.value);
    auto x = clean;
    for (std::size_t i = 8 * frameSize + 100; i < 8 * frameSize + 110; ++i) x[i] = c.value;
    auto st = createDenoiseState();
    const auto y = denoise(*st, x, 100.0f);
    for (std::size_t i = 0; i < y.size(); ++i) ASSERT_TRUE(std::isfinite(y[i])) << i;
    for (float v : st->network.denoiseGruState) ASSERT_TRUE(std::isfinite(v));
    // Up to the frame before, the same; some frames later, close to the clean run again.
    for (std::size_t i = 0; i < 8 * frameSize; ++i) ASSERT_EQ(y[i], want[i]) << i;
    if (!c.silence) continue;
    double err = 0, level = 0;
    for (std::size_t i = 20 * frameSize; i < y.size(); ++i) {
      err += (y[i] - want[i]) * (y[i] - want[i]);
      level += want[i] * want[i];
    }
    EXPECT_LT(10 * std::log10(err / level), -30.0);
  }
}

}  // namespace
