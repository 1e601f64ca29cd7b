// The noise suppressor's tables and analysis/synthesis pieces against numpy and scipy: the window
// and DCT tables from their formulas, the band DCT as scipy's orthonormal DCT-II, the transforms
// as numpy's real FFTs, and the band sums and interpolation as piecewise-linear (np.interp)
// weights over the band edges.
#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <cmath>
#include <random>
#include <vector>

#include "chain/nr/denoiseTables.h"
#include "chain/nr/spectrum.h"
#include "denoiseBandsOracle.h"
#include "pythonOracle.h"

namespace {

using vc::complexFloat;
using namespace vc::nr;

using spectrumArray = std::array<complexFloat, binCount>;

// A fixed seed gives the same values on each run of a build; scale is the standard deviation.
std::vector<float> randomFloats(std::size_t n, unsigned seed, float scale = 1.0f) {
  std::mt19937 rng(seed);
  std::normal_distribution<float> g(0.0f, scale);
  std::vector<float> v(n);
  for (float& x : v) x = g(rng);
  return v;
}

// Even entries become real parts and odd ones imaginary parts. The first and last bins are made
// real because the half spectrum of a real signal of even length has no imaginary part there.
spectrumArray randomSpectrum(unsigned seed) {
  const auto v = randomFloats(2 * binCount, seed);
  spectrumArray X;
  for (std::size_t k = 0; k < binCount; ++k) X[k] = {v[2 * k], v[2 * k + 1]};
  X[0].imag(0);
  X[binCount - 1].imag(0);
  return X;
}

// Copies the fixed array into the vector form in which the spectra are handed to Python.
std::vector<complexFloat> asVector(const spectrumArray& X) { return {X.begin(), X.end()}; }

// Compares just the first n values, so want may be longer, as when a tail of a joined result is
// passed, but must not be shorter.
double maxAbsDiff(const std::vector<double>& want, const float* got, std::size_t n) {
  double err = 0;
  for (std::size_t i = 0; i < n; ++i) err = std::max(err, std::abs(want[i] - double(got[i])));
  return err;
}

TEST(denoiseSpectrum, halfWindowAndDctTableFollowTheirFormulas) {
  const auto& t = sharedTables();
  vc::test::pythonOracle py;
  // One script returns three tables end to end: the window at 0, the DCT at 512 and tanh at 996.
  // In the DCT, rows are input bands and columns are coefficients, flattened row by row; the first
  // column carries the extra factor sqrt(0.5).
  const auto want = py.run(
      "i = np.arange(512)\n"
      "w = np.sin(np.pi / 2 * np.sin(np.pi / 2 * (i + 0.5) / 512) ** 2)\n"
      "j = np.arange(22)\n"
      "t = np.cos(np.outer(j + 0.5, j) * np.pi / 22); t[:, 0] *= np.sqrt(0.5)\n"
      "save(np.concatenate([w, t.ravel(), np.tanh(0.04 * np.arange(201))]))");
  ASSERT_EQ(want.size(), 512u + 484u + 201u);
  EXPECT_LT(maxAbsDiff(want, t.halfWindow.data(), 512), 1e-7);
  EXPECT_LT(maxAbsDiff({want.begin() + 512, want.end()}, t.dct.data(), 484), 1e-7);
  EXPECT_LT(maxAbsDiff({want.begin() + 996, want.end()}, t.tanh.data(), 201), 1e-7);
  // Power complementary: what analysis and synthesis windowing need to add back up.
  for (std::size_t i = 0; i < 512; ++i)
    EXPECT_NEAR(t.halfWindow[i] * t.halfWindow[i] + t.halfWindow[511 - i] * t.halfWindow[511 - i], 1.0f, 1e-6f);
}

TEST(denoiseSpectrum, bandDctIsTheOrthonormalDctTwo) {
  // The table checked above has no overall factor sqrt(2 / 22), so this comparison also covers
  // that scaling in the result.
  const auto x = randomFloats(bandCount, 4, 3.0f);
  std::array<float, bandCount> in, out;
  std::copy(x.begin(), x.end(), in.begin());
  bandDct(out, in);
  vc::test::pythonOracle py;
  py.input(x);
  const auto want = py.run("import scipy.fft\nsave(scipy.fft.dct(load(0), type=2, norm='ortho'))");
  EXPECT_LT(maxAbsDiff(want, out.data(), bandCount), 2e-5);
}

TEST(denoiseSpectrum, transformsAreNumpysRealFftScaledAndItsUnscaledInverse) {
  const auto x = randomFloats(windowSize, 5, 1000.0f);
  std::array<float, windowSize> in;
  std::copy(x.begin(), x.end(), in.begin());
  spectrumArray X;
  forwardTransform(X, in);
  const auto Y = randomSpectrum(6);
  std::array<float, windowSize> y;
  inverseTransform(y, Y);

  vc::test::pythonOracle py;
  py.input(x);
  py.input(asVector(Y));
  // numpy divides by 1024 in the inverse, whereas here the forward transform does. The factors in
  // the two scripts move the scaling over, so a forward and an inverse transform in a row give the
  // signal back.
  const auto forward = py.runComplex("save(np.fft.rfft(load(0)) / 1024)");
  const auto inverse = py.run("save(np.fft.irfft(loadc(1), 1024) * 1024)");
  ASSERT_EQ(forward.size(), std::size_t(binCount));
  double err = 0;
  for (std::size_t k = 0; k < binCount; ++k) err = std::max(err, std::abs(forward[k] - std::complex<double>(X[k])));
  EXPECT_LT(err, 2e-4);  // input of rms 1000, bins of magnitude about 30
  EXPECT_LT(maxAbsDiff(inverse, y.data(), windowSize), 2e-3);  // output of rms about 45
  EXPECT_EQ(in[17], x[17]) << "the input is left as it was";
}

TEST(denoiseSpectrum, transformEdgeCases) {
  // The 1024 ones sum to 1024, which the forward scaling turns into 1 in bin 0. A constant has no
  // part in the other bins.
  std::array<float, windowSize> ones;
  ones.fill(1.0f);
  spectrumArray X;
  forwardTransform(X, ones);
  EXPECT_NEAR(X[0].real(), 1.0f, 1e-6f);
  for (std::size_t k = 1; k < binCount; ++k) ASSERT_LT(std::abs(X[k]), 1e-6f) << k;

  // With no scaling in the inverse, a first bin of 1 gives 1 at each sample, not 1 / 1024.
  spectrumArray dc{};
  dc[0] = 1;
  std::array<float, windowSize> y;
  inverseTransform(y, dc);
  for (float v : y) ASSERT_NEAR(v, 1.0f, 1e-6f);
}

TEST(denoiseSpectrum, windowedOverlapAddRebuildsTheInput) {
  const auto x = randomFloats(4 * frameSize, 7);
  std::vector<float> out(x.size(), 0.0f);
  // The 2048 samples take three windows, starting at 0, 512 and 1024, each overlapping the next by
  // half.
  for (std::size_t start = 0; start + windowSize <= x.size(); start += frameSize) {
    std::array<float, windowSize> w;
    std::copy_n(x.begin() + static_cast<long>(start), windowSize, w.begin());
    // Applied twice, once for analysis and once for synthesis, so each sample is weighted by the
    // squared window. The squares of two overlapping halves add to 1; a single application would
    // not rebuild the input.
    applyWindow(w);
    applyWindow(w);
    for (std::size_t i = 0; i < windowSize; ++i) out[start + i] += w[i];
  }
  // Every sample covered by two windows comes back.
  for (std::size_t i = frameSize; i < x.size() - frameSize; ++i) ASSERT_NEAR(out[i], x[i], 1e-5f) << i;
}

TEST(denoiseSpectrum, bandSumsUseTriangularBandsOverTheFirst400Bins) {
  const auto X = randomSpectrum(8);
  const auto P = randomSpectrum(9);
  // The energy is checked as the correlation of a spectrum with itself, which is how the script
  // computes it too.
  std::array<float, bandCount> E, C;
  bandEnergy(E, X);
  bandCorrelation(C, X, P);
  vc::test::pythonOracle py;
  py.input(asVector(X));
  py.input(asVector(P));
  const auto want = py.run(std::string(vc::test::numpyBands) +
                           "X, P = loadc(0), loadc(1)\n"
                           "save(np.concatenate([bands(X, X), bands(X, P)]))");
  EXPECT_LT(maxAbsDiff(want, E.data(), bandCount), 1e-3);  // sums of about 100
  EXPECT_LT(maxAbsDiff({want.begin() + bandCount, want.end()}, C.data(), bandCount), 1e-3);

  // A lone bin of energy 1 at the first edge gives 2: the first band has no rising side below bin
  // 0 and counts double. The neighbouring bands get nothing from this bin.
  spectrumArray single{};
  single[0] = 1;
  bandEnergy(E, single);
  EXPECT_EQ(E[0], 2.0f);
  for (std::size_t i = 1; i < bandCount; ++i) EXPECT_EQ(E[i], 0.0f);
  // Nothing from bin 400 up counts.
  spectrumArray high{};
  // Bins are 48000 / 1024 = 46.875 Hz apart, so bin 400 is 18750 Hz, where the last band ends.
  for (std::size_t k = 400; k < binCount; ++k) high[k] = 5;
  bandEnergy(E, high);
  for (float e : E) EXPECT_EQ(e, 0.0f);
}

TEST(denoiseSpectrum, bandGainsInterpolateLinearlyBetweenTheEdgesAndVanishFromBin400) {
  const auto g = randomFloats(bandCount, 10);
  std::array<float, bandCount> band;
  std::copy(g.begin(), g.end(), band.begin());
  std::array<float, binCount> perBin;
  interpolateBandGain(perBin, band);
  vc::test::pythonOracle py;
  py.input(g);
  // Interpolation covers 400 bins and 113 zeros fill up the 513 bins of a 1024-point real
  // transform.
  const auto want = py.run(std::string(vc::test::numpyBands) +
                           "save(np.concatenate([np.interp(k, edges, load(0)), np.zeros(113)]))");
  EXPECT_LT(maxAbsDiff(want, perBin.data(), binCount), 1e-6);

  // The two weights at a bin must add to exactly 1, so equal band gains come back without
  // rounding, and then drop to 0 at bin 400.
  band.fill(1.0f);
  interpolateBandGain(perBin, band);
  for (std::size_t k = 0; k < binCount; ++k) ASSERT_EQ(perBin[k], k < 400 ? 1.0f : 0.0f) << k;
}

}  // namespace
