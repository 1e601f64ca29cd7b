// The rational resampler against scipy's polyphase interpolation (upfirdn) with the same
// windowed-sinc prototype computed in numpy.
#include "chain/rationalResampler.h"

#include <gtest/gtest.h>

#include <cmath>
#include <complex>
#include <numbers>
#include <random>
#include <vector>

#include "pythonOracle.h"
#include "testSignals.h"

namespace {

using vc::test::randomSignal;
using vc::test::toneLevelDb;

using vc::buff;
using vc::complexFloat;


// Feeds x in pieces of the given sizes (cycled) and collects every output.
std::vector<complexFloat> resample(vc::rationalResampler& rs, const std::vector<complexFloat>& x,
                                   const std::vector<std::size_t>& pieces) {
  std::vector<complexFloat> y;
  buff<complexFloat> out(4096);
  std::size_t at = 0;
  for (std::size_t k = 0; at < x.size(); ++k) {
    const std::size_t n = std::min(pieces[k % pieces.size()], x.size() - at);
    auto view = rs.prepare(static_cast<std::int64_t>(n));
    EXPECT_EQ(view.count, n);
    std::copy_n(x.begin() + static_cast<std::ptrdiff_t>(at), n, view.begin());
    at += n;
    for (int got; (got = rs.process(out)) > 0;) y.insert(y.end(), out.begin(), out.begin() + got);
  }
  return y;
}

// The prototype low-pass (14 kHz of the 48 kHz output, Blackman-Harris window, gain up) and
// the interpolated, filtered stream; output m is the filtered sample at down x m - 1.
std::vector<std::complex<double>> scipyResample(const std::vector<complexFloat>& x, int up,
                                                int down, std::size_t outputs) {
  vc::test::pythonOracle py;
  py.input(x);
  py.input(std::vector<double>{static_cast<double>(up), static_cast<double>(down),
                               static_cast<double>(outputs)});
  return py.runComplex(
      "x = loadc(0); up, down, count = (int(v) for v in load(1))\n"
      "n = 47 * up; pi = float(np.float32(np.pi))\n"
      "d = 2 * 14000 * up / down / (48000 * up)\n"
      "t = np.arange(n) - (n - 1) / 2\n"
      "with np.errstate(invalid='ignore', divide='ignore'):\n"
      "    h = np.where(t == 0, d, np.sin(pi * d * t) / (pi * t))\n"
      "a = [0.27105140069342, 0.43329793923448, 0.21812299954311, 0.06592544638803,"
      " 0.01081174209837, 0.00077658482522, 0.00001388721735]\n"
      "u = 2 * np.pi * (np.arange(n) + 0.5) / n\n"
      "h = h * sum(((-1) ** k) * a[k] * np.cos(k * u) for k in range(7)) * up\n"
      "v = ss.upfirdn(h, x, up, 1)\n"
      "idx = down * np.arange(count) - 1\n"
      "save(np.where(idx >= 0, v[np.maximum(idx, 0)], 0))");
}

TEST(rationalResampler, matchesPolyphaseInterpolationOfTheStream) {
  struct ratio {
    int up, down;
  };
  // 10 MS/s after a decimation by 128, 44.1 to 48 kHz, and a small ratio.
  for (const ratio r : {ratio{384, 625}, ratio{160, 147}, ratio{24, 25}}) {
    SCOPED_TRACE(testing::Message() << r.up << "/" << r.down);
    const auto x = randomSignal(20000, static_cast<unsigned>(r.up));
    vc::rationalResampler rs(r.up, r.down);
    const auto y = resample(rs, x, {512, 1000, 37, 4000, 3});
    // Everything but the last few inputs' worth of outputs is produced.
    EXPECT_GT(y.size(), x.size() * r.up / r.down - 60);
    const auto want = scipyResample(x, r.up, r.down, y.size());
    double err = 0;
    for (std::size_t i = 0; i < y.size(); ++i)
      err = std::max(err, std::abs(std::complex<double>(y[i]) - want[i]));
    EXPECT_LT(err, 1e-4);
  }
}

TEST(rationalResampler, buildsUpTimes47TapsInPolyphaseOrder) {
  EXPECT_EQ(vc::rationalResampler(96, 125).taps.count, 4512u);
  EXPECT_EQ(vc::rationalResampler(24, 25).taps.count, 1128u);
  const vc::rationalResampler rs(24, 25);
  EXPECT_EQ(rs.history.count, 8192u);
  EXPECT_EQ(rs.historyFill, 160);
  EXPECT_EQ(rs.historyOffset, -113);
  EXPECT_FALSE(vc::rationalResampler().active());
  EXPECT_FALSE(vc::rationalResampler(0, 5).active());
}

TEST(rationalResampler, cycleOfUpTimesDownOutputsRestartsTheIndex) {
  vc::rationalResampler rs(24, 25);
  const auto x = randomSignal(700, 5);
  std::copy(x.begin(), x.end(), rs.prepare(700).begin());
  buff<complexFloat> out(600);
  ASSERT_EQ(rs.process(out), 600);
  EXPECT_EQ(rs.outputIndex, 0);
  EXPECT_EQ(rs.historyOffset, -113 - 25 * 25);
}

TEST(rationalResampler, stopsWhenTheHistoryRunsShortAndGoesOnLater) {
  vc::rationalResampler rs(160, 147);
  buff<complexFloat> out(1000);
  EXPECT_EQ(rs.process(out), 0) << "no input yet";
  const auto x = randomSignal(100, 6);
  std::copy(x.begin(), x.end(), rs.prepare(100).begin());
  const int first = rs.process(out);
  EXPECT_GT(first, 0);
  EXPECT_LT(first, 110);
  EXPECT_EQ(rs.process(out), 0);
}

TEST(rationalResampler, refusesMoreInputThanTheHistoryHolds) {
  vc::rationalResampler rs(160, 147);
  EXPECT_TRUE(rs.prepare(8192).empty());
  EXPECT_EQ(rs.prepare(8000).count, 8000u);
  EXPECT_TRUE(vc::rationalResampler().prepare(10).empty());
}


TEST(rationalResampler, cutsAt14kHzAndRejectsWhatWouldFold) {
  // 78125 Hz (10 MS/s decimated by 128) to 48000 Hz: 14 kHz is the half-amplitude point of the
  // sinc; tones well inside pass at unit gain, tones above the output's 24 kHz Nyquist must
  // not fold into the band.
  constexpr double in = 78125, outRate = 48000;
  for (double f : {1000.0, -5000.0, 8000.0, 14000.0, -14000.0, 30000.0, -36000.0}) {
    SCOPED_TRACE(f);
    std::vector<complexFloat> x(60000);
    for (std::size_t i = 0; i < x.size(); ++i) {
      const double a = 2 * std::numbers::pi * f / in * static_cast<double>(i);
      x[i] = complexFloat(static_cast<float>(std::cos(a)), static_cast<float>(std::sin(a)));
    }
    vc::rationalResampler rs(384, 625);
    const auto y = resample(rs, x, {1024});
    double landed = std::fmod(f, outRate);
    if (landed >= outRate / 2) landed -= outRate;
    if (landed < -outRate / 2) landed += outRate;
    const double level = toneLevelDb(y, landed / outRate, 200);
    if (std::abs(f) < 14000)
      EXPECT_NEAR(level, 0.0, 0.05);
    else if (std::abs(f) == 14000)
      EXPECT_NEAR(level, -6.02, 0.3);
    else
      EXPECT_LT(level, -100.0);
  }
}

}  // namespace
