// Window values and band-pass designs against numpy/scipy.
#include "chain/filterDesign.h"

#include <gtest/gtest.h>

#include <cmath>
#include <complex>
#include <vector>

#include "pythonOracle.h"

namespace {

using vc::buff;
using vc::complexFloat;

TEST(blackmanHarrisWindow, matchesTheSevenTermWindowSampledAtHalfSampleOffsets) {
  for (int n : {1, 2, 3, 64, 1535, 1536}) {
    SCOPED_TRACE(n);
    const auto w = vc::blackmanHarrisWindow(n);
    ASSERT_EQ(w.count, static_cast<std::size_t>(n));
    vc::test::pythonOracle py;
    py.input(std::vector<double>{static_cast<double>(n)});
    // scipy's general cosine window over the half-sample grid, with the 7-term coefficients.
    const auto want = py.run(
        "n = int(load(0)[0])\n"
        "a = [0.27105140069342, 0.43329793923448, 0.21812299954311, 0.06592544638803,"
        " 0.01081174209837, 0.00077658482522, 0.00001388721735]\n"
        "t = 2 * np.pi * (np.arange(n) + 0.5) / n\n"
        "save(sum(((-1) ** k) * a[k] * np.cos(k * t) for k in range(7)))");
    for (int j = 0; j < n; ++j) {
      EXPECT_NEAR(w[j], want[static_cast<std::size_t>(j)], 1e-7) << j;
      EXPECT_EQ(w[j], w[n - 1 - j]) << "symmetric";
    }
  }
  EXPECT_FLOAT_EQ(vc::blackmanHarrisWindow(1)[0], 1.0f);
  EXPECT_FLOAT_EQ(vc::blackmanHarrisWindow(1535)[767], 1.0f);
  EXPECT_TRUE(vc::blackmanHarrisWindow(0).empty());
}

// Magnitude response in dB of complex taps at the given frequencies (Hz), by scipy's freqz.
std::vector<double> responseDb(const buff<complexFloat>& taps, int rate,
                               const std::vector<double>& freqs) {
  vc::test::pythonOracle py;
  py.input(taps.data, taps.count);
  py.input(freqs);
  py.input(std::vector<double>{static_cast<double>(rate)});
  return py.run(
      "h = loadc(0); f = load(1); fs = load(2)[0]\n"
      "_, r = ss.freqz(h, worN=2 * np.pi * f / fs)\n"
      "save(20 * np.log10(np.abs(r) + 1e-300))");
}

struct bandCase {
  float low, high;
  int rate, taps;
};

TEST(designBandPass, passesItsBandAndRejectsTheRestIncludingTheMirror) {
  for (const bandCase c : {bandCase{-3000, -150, 48000, 1536}, bandCase{150, 3000, 48000, 1536},
                           bandCase{-3000, 3000, 48000, 1536}, bandCase{300, 2700, 12000, 255}}) {
    SCOPED_TRACE(testing::Message() << c.low << " " << c.high << " " << c.taps);
    const auto h = vc::designBandPass(c.low, c.high, c.rate, c.taps, c.taps);
    // The transition is about 8 bins of the window's main lobe wide.
    const double guard = 8.0 * c.rate / c.taps;
    std::vector<double> pass, stop;
    for (double f = c.low + guard; f <= c.high - guard; f += (c.high - c.low) / 37.0)
      pass.push_back(f);
    for (double f = -c.rate / 2.0 + 1; f < c.rate / 2.0; f += c.rate / 211.0)
      if (f < c.low - guard || f > c.high + guard) stop.push_back(f);
    for (double db : responseDb(h, c.rate, pass)) EXPECT_NEAR(db, 0.0, 0.01);
    for (double db : responseDb(h, c.rate, stop)) EXPECT_LT(db, -100.0);
  }
}

TEST(designBandPass, mirroredTapsAreConjugatesAndTheTailIsZero) {
  const auto h = vc::designBandPass(-3000, -150, 48000, 1536, 1600);
  ASSERT_EQ(h.count, 1600u);
  for (int i = 0; i < 1536; ++i) EXPECT_EQ(h[i], std::conj(h[1535 - i])) << i;
  for (int i = 1536; i < 1600; ++i) EXPECT_EQ(h[i], complexFloat(0, 0));
}

// The windowed sinc shifted to the band centre, in double precision with pi rounded to single
// precision as the designs use it.
std::vector<std::complex<double>> numpyDesign(float low, float high, int rate, int n, bool window) {
  vc::test::pythonOracle py;
  py.input(std::vector<double>{low, high, static_cast<double>(rate), static_cast<double>(n),
                               window ? 1.0 : 0.0});
  return py.runComplex(
      "low, high, fs, n, win = load(0); n = int(n)\n"
      "pi = float(np.float32(np.pi))\n"
      "d = (high - low) / fs\n"
      "x = np.arange(n) - (n - 1) / 2\n"
      "with np.errstate(invalid='ignore', divide='ignore'):\n"
      "    h = np.where(x == 0, d, np.sin(pi * d * x) / (pi * x))\n"
      "a = [0.27105140069342, 0.43329793923448, 0.21812299954311, 0.06592544638803,"
      " 0.01081174209837, 0.00077658482522, 0.00001388721735]\n"
      "t = 2 * np.pi * (np.arange(n) + 0.5) / n\n"
      "w = sum(((-1) ** k) * a[k] * np.cos(k * t) for k in range(7))\n"
      "if win: h = h * w\n"
      "save(h * np.exp(1j * x * pi * (low + high) / fs))");
}

TEST(designBandPass, tapsMatchTheWindowedSincShiftedToTheBandCentre) {
  for (const bandCase c : {bandCase{-3000, -150, 48000, 1536}, bandCase{-2800, 2800, 8000, 63},
                           bandCase{200, 3600, 48000, 1535}}) {
    SCOPED_TRACE(testing::Message() << c.low << " " << c.high << " " << c.taps);
    const auto windowed = vc::designBandPass(c.low, c.high, c.rate, c.taps, c.taps);
    const auto want = numpyDesign(c.low, c.high, c.rate, c.taps, true);
    for (int i = 0; i < c.taps; ++i)
      EXPECT_LT(std::abs(std::complex<double>(windowed[i]) - want[static_cast<std::size_t>(i)]),
                2e-6)
          << i;
  }
  const auto bare = vc::designBandPassUnwindowed(-1000, 2500, 255, 255);
  const auto want = numpyDesign(-1000, 2500, 48000, 255, false);
  for (int i = 0; i < 255; ++i)
    EXPECT_LT(std::abs(std::complex<double>(bare[i]) - want[static_cast<std::size_t>(i)]), 2e-6)
        << i;
}

TEST(minimumPhase, keepsTheMagnitudeAndMovesTheEnergyToTheStart) {
  const auto h = vc::designBandPass(300, 2700, 48000, 1536, 1536);
  const auto m = vc::minimumPhase(h);
  ASSERT_EQ(m.count, h.count);
  vc::test::pythonOracle py;
  py.input(h.data, h.count);
  py.input(m.data, m.count);
  // Passband magnitude on a fine grid (dB difference), and the share of energy in the first 200
  // samples, for both.
  const auto r = py.run(
      "h = loadc(0); m = loadc(1)\n"
      "H = np.abs(np.fft.fft(h, 8192)); M = np.abs(np.fft.fft(m, 8192))\n"
      "f = np.fft.fftfreq(8192, 1 / 48000)\n"
      "band = (f > 400) & (f < 2600)\n"
      "stop = (f < 0) | (f > 3500)\n"
      "e = lambda x: np.sum(np.abs(x[:200]) ** 2) / np.sum(np.abs(x) ** 2)\n"
      "save([np.max(np.abs(20 * np.log10(M[band] / H[band]))),"
      " 20 * np.log10(np.max(M[stop])), e(h), e(m)])");
  // In single precision the window's deep stop band is rounding noise, whose minimum-phase
  // response runs past the 1536 taps kept; the pass band moves by a few hundredths of a dB.
  EXPECT_LT(r[0], 0.1) << "pass-band magnitude kept";
  EXPECT_LT(r[1], -90.0) << "stop band kept";
  EXPECT_LT(r[2], 0.01);
  EXPECT_GT(r[3], 0.9) << "energy moved to the start";
}

TEST(minimumPhase, matchesTheHomomorphicConstruction) {
  // The textbook construction on the same grid: fold the real cepstrum of log|H| (numpy's
  // inverse FFT), exponentiate its spectrum. An unwindowed design keeps its stop band well
  // above single-precision rounding, so the two must agree closely.
  const auto h = vc::designBandPassUnwindowed(-2000, 1000, 511, 511);
  const auto m = vc::minimumPhase(h);
  vc::test::pythonOracle py;
  py.input(h.data, h.count);
  const auto want = py.runComplex(
      "h = loadc(0); n = 32768\n"
      "c = np.fft.ifft(np.log(np.maximum(np.abs(np.fft.fft(h, n)), 1e-37 * n)))\n"
      "f = np.zeros(n, complex); f[0] = c[0]; f[n // 2] = c[n // 2]; f[1:n // 2] = 2 * c[1:n // "
      "2]\n"
      "save(np.fft.ifft(np.exp(np.fft.fft(f)))[:len(h)])");
  double peak = 0, err = 0;
  for (std::size_t i = 0; i < h.count; ++i) {
    peak = std::max(peak, std::abs(want[i]));
    err = std::max(err, std::abs(std::complex<double>(m[i]) - want[i]));
  }
  EXPECT_LT(err / peak, 1e-4);
}

}  // namespace
