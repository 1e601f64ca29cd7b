// Frame analysis of the noise suppressor: the pitch found in periodic sounds, the order-4
// predictor against scipy's Toeplitz solver, and the 42 features and band energies of a run of
// synthetic frames against a numpy re-computation (window, real FFT, triangular bands, log
// floor, orthonormal DCT, cepstral history) given the pitch periods the analysis found.
#include <gtest/gtest.h>

#include <array>
#include <cmath>
#include <numbers>
#include <random>
#include <vector>

#include "chain/nr/frameFeatures.h"
#include "chain/nr/pitchAnalysis.h"
#include "denoiseBandsOracle.h"
#include "pythonOracle.h"

namespace {

using vc::complexFloat;
using namespace vc::nr;

struct frameOutputs {
  std::array<complexFloat, binCount> X, P;
  std::array<float, bandCount> Ex, Ep, Exp;
  std::array<float, featureCount> features;
  bool silent;
};

frameOutputs analyse(denoiseState& st, const float* in) {
  frameOutputs o;
  o.silent = computeFrameFeatures(st, o.X, o.P, o.Ex, o.Ep, o.Exp, o.features,
                                  std::span<const float, frameSize>(in, frameSize), silenceThreshold);
  return o;
}

// A voiced sound of the given period: harmonics of falling amplitude and fixed random phases,
// at a level in the 16-bit range.
std::vector<float> voiced(double period, std::size_t n, unsigned seed) {
  std::mt19937 rng(seed);
  std::uniform_real_distribution<double> phase(0, 2 * std::numbers::pi);
  std::vector<double> phases(40);
  for (double& p : phases) p = phase(rng);
  std::vector<float> x(n);
  for (std::size_t i = 0; i < n; ++i) {
    double v = 0;
    for (std::size_t h = 1; h <= phases.size(); ++h) {
      const double f = 48000.0 / period * static_cast<double>(h);
      if (f > 8000) break;
      v += std::cos(2 * std::numbers::pi * f * static_cast<double>(i) / 48000 + phases[h - 1]) /
           static_cast<double>(h);
    }
    x[i] = static_cast<float>(3000 * v);
  }
  return x;
}

TEST(denoiseFeatures, findsThePeriodOfVoicedSoundsWithoutDoublingIt) {
  // Periods from the shortest (60) to the longest (768) the analysis covers; the short ones
  // are found only through the check of sub-multiples.
  for (double period : {64.0, 100.0, 150.0, 200.0, 240.0, 333.0, 480.0, 620.0, 760.0}) {
    SCOPED_TRACE(period);
    const auto x = voiced(period, 12 * frameSize, 3);
    auto st = createDenoiseState();
    for (std::size_t f = 0; f < 12; ++f) analyse(*st, x.data() + f * frameSize);
    EXPECT_NEAR(st->lastPitchPeriod, period, 1.0);
    EXPECT_GT(st->lastPitchGain, 0.8f);
  }
}

TEST(denoiseFeatures, predictorSolvesTheAutocorrelationEquations) {
  // An AR(4) process's autocorrelation.
  std::mt19937 rng(12);
  std::normal_distribution<double> g(0, 1);
  std::vector<double> x(20000, 0.0);
  for (std::size_t i = 4; i < x.size(); ++i)
    x[i] = 1.3 * x[i - 1] - 0.8 * x[i - 2] + 0.2 * x[i - 3] - 0.05 * x[i - 4] + g(rng);
  std::array<float, 5> ac{};
  for (std::size_t k = 0; k < 5; ++k) {
    double s = 0;
    for (std::size_t i = k; i < x.size(); ++i) s += x[i] * x[i - k];
    ac[k] = static_cast<float>(s / static_cast<double>(x.size()));
  }
  std::array<float, 4> lpc;
  lpcFromAutocorrelation(lpc, ac);
  vc::test::pythonOracle py;
  py.input(std::vector<float>(ac.begin(), ac.end()));
  const auto want = py.run(
      "import scipy.linalg\n"
      "ac = load(0)\n"
      "save(scipy.linalg.solve_toeplitz(ac[:4], -ac[1:5]))");
  for (std::size_t i = 0; i < 4; ++i) EXPECT_NEAR(lpc[i], want[i], 1e-4 * std::abs(want[i]) + 1e-5) << i;

  lpcFromAutocorrelation(lpc, std::array<float, 5>{});
  for (float v : lpc) EXPECT_EQ(v, 0.0f);
}

TEST(denoiseFeatures, silentFrameHasZeroFeaturesAndLeavesTheCepstraAlone) {
  auto st = createDenoiseState();
  const std::vector<float> zeros(frameSize, 0.0f);
  const auto o = analyse(*st, zeros.data());
  EXPECT_TRUE(o.silent);
  for (float f : o.features) EXPECT_EQ(f, 0.0f);
  EXPECT_EQ(st->memoryIndex, 0);

  // Just below the threshold: a tone whose band energies sum to about 0.03.
  std::vector<float> faint(frameSize);
  for (std::size_t i = 0; i < frameSize; ++i) faint[i] = 0.5f * std::sin(0.2f * static_cast<float>(i));
  analyse(*st, faint.data());
  const auto below = analyse(*st, faint.data());
  float E = 0;
  for (float e : below.Ex) E += e;
  ASSERT_LT(E, silenceThreshold);
  EXPECT_TRUE(below.silent);
  EXPECT_EQ(st->memoryIndex, 0);
  for (float& v : faint) v *= 2;
  EXPECT_FALSE(analyse(*st, faint.data()).silent);
  EXPECT_EQ(st->memoryIndex, 1);
}

TEST(denoiseFeatures, featuresAndBandEnergiesMatchNumpyOverTwelveFrames) {
  // A silent frame, then a voiced sound in noise whose pitch and level move, so every feature
  // (including the cepstral ring past its 8 rows) is exercised.
  constexpr std::size_t frames = 13;
  std::vector<float> x(frames * frameSize, 0.0f);
  const auto a = voiced(230, x.size(), 1);
  const auto b = voiced(171, x.size(), 2);
  std::mt19937 rng(5);
  std::normal_distribution<float> noise(0.0f, 200.0f);
  for (std::size_t i = frameSize; i < x.size(); ++i) {
    const float mix = static_cast<float>(i) / static_cast<float>(x.size());
    x[i] = (1 - mix) * a[i] + 0.7f * mix * b[i] + noise(rng);
  }
  auto st = createDenoiseState();
  std::vector<double> got, periods;
  for (std::size_t f = 0; f < frames; ++f) {
    const auto o = analyse(*st, x.data() + f * frameSize);
    EXPECT_EQ(o.silent, f == 0) << f;
    got.insert(got.end(), o.features.begin(), o.features.end());
    got.insert(got.end(), o.Ex.begin(), o.Ex.end());
    periods.push_back(st->lastPitchPeriod);
  }

  vc::test::pythonOracle py;
  py.input(x);
  py.input(periods);
  const auto want = py.run(
      std::string("import scipy.fft\n") + vc::test::numpyBands +
      "i = np.arange(512); w = np.sin(np.pi / 2 * np.sin(np.pi / 2 * (i + 0.5) / 512) ** 2)\n"
      "win = np.concatenate([w, w[::-1]])\n"
      "dct = lambda v: scipy.fft.dct(v, type=2, norm='ortho')\n"
      "x, periods = load(0), load(1)\n"
      "mem, pb = np.zeros(512), np.zeros(1792)\n"
      "ceps, idx, out = np.zeros((8, 22)), 0, []\n"
      "for f, T in enumerate(periods.astype(int)):\n"
      "    frame = x[512 * f:512 * (f + 1)]\n"
      "    X = np.fft.rfft(np.concatenate([mem, frame]) * win) / 1024; mem = frame\n"
      "    pb = np.concatenate([pb[512:], frame])\n"
      "    P = np.fft.rfft(pb[768 - T:1792 - T] * win) / 1024\n"
      "    Ex, Ep = bands(X, X), bands(P, P)\n"
      "    feat = np.zeros(42)\n"
      "    if Ex.sum() >= 0.04:\n"
      "        feat[34:40] = dct(bands(X, P) / np.sqrt(0.001 + Ex * Ep))[:6]\n"
      "        feat[34] -= 1.3; feat[35] -= 0.9; feat[40] = 0.01 * (T - 300)\n"
      "        L, top, follow = np.log10(0.01 + Ex), -2.0, -2.0\n"
      "        for b in range(22):\n"
      "            L[b] = max(top - 7, follow - 1.5, L[b]); top = max(top, L[b]); follow = max(follow - 1.5, L[b])\n"
      "        c = dct(L); c[0] -= 12; c[1] -= 4\n"
      "        ceps[idx] = c; c1, c2 = ceps[(idx - 1) % 8], ceps[(idx - 2) % 8]; idx = (idx + 1) % 8\n"
      "        feat[:22] = c\n"
      "        feat[:6] = c[:6] + c1[:6] + c2[:6]\n"
      "        feat[22:28] = c[:6] - c2[:6]\n"
      "        feat[28:34] = c[:6] - 2 * c1[:6] + c2[:6]\n"
      "        d = ((ceps[:, None, :] - ceps[None, :, :]) ** 2).sum(-1)\n"
      "        np.fill_diagonal(d, np.inf)\n"
      "        feat[41] = np.minimum(d.min(1), 1e15).sum() / 8 - 2.1\n"
      "    out += list(feat) + list(Ex)\n"
      "save(out)");
  ASSERT_EQ(want.size(), got.size());
  constexpr std::size_t row = featureCount + bandCount;
  for (std::size_t f = 0; f < frames; ++f) {
    for (std::size_t i = 0; i < row; ++i) {
      const double w = want[f * row + i];
      // Band energies in the 16-bit range are large: compare them relatively.
      const double tol = i < featureCount ? 1e-4 : 1e-5 * std::abs(w) + 1e-3;
      ASSERT_NEAR(got[f * row + i], w, tol) << "frame " << f << " value " << i;
    }
  }
}

}  // namespace
