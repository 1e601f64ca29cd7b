// The rational resampler against scipy's polyphase resampling (upfirdn) with the same
// windowed-sinc prototype computed in numpy, and by its behaviour at the cycle boundaries.
#include "chain/rationalResampler.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <complex>
#include <cstdint>
#include <numbers>
#include <numeric>
#include <random>
#include <utility>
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

// scipy's polyphase resampling (upfirdn by up/down) with the prototype low-pass computed in
// numpy: 14 kHz of the 48 kHz output, 47 x up taps, Blackman-Harris window, gain up. Output m
// is the filtered, interpolated stream at down x m - 1: the leading zero tap is that delay.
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
      "save(ss.upfirdn(np.concatenate([[0.0], h]), x, up, down)[:count])");
}

struct ratio {
  int up, down;
  // Inputs fed: enough for several cycles of up x down outputs (down x down inputs each).
  std::size_t inputs;
};

// 64 to 48 kHz, a small ratio, 44.1 to 48 kHz, and 10 MS/s after a decimation by 128.
constexpr ratio ratios[] = {
    {3, 4, 2000}, {24, 25, 20000}, {160, 147, 70000}, {384, 625, 800000}};

TEST(rationalResampler, matchesScipysPolyphaseResamplingOverManyCycles) {
  for (const ratio r : ratios) {
    SCOPED_TRACE(testing::Message() << r.up << "/" << r.down);
    const auto x = randomSignal(r.inputs, static_cast<unsigned>(r.up));
    vc::rationalResampler rs(r.up, r.down);
    const auto y = resample(rs, x, {512, 1000, 37, 4000, 3});
    // Everything but the last few inputs' worth of outputs is produced.
    EXPECT_GT(y.size(), x.size() * static_cast<std::size_t>(r.up) / static_cast<std::size_t>(r.down) - 60);
    EXPECT_GT(y.size(), 2u * static_cast<std::size_t>(r.up * r.down)) << "crosses cycle boundaries";
    const auto want = scipyResample(x, r.up, r.down, y.size());
    ASSERT_EQ(want.size(), y.size());
    double err = 0;
    for (std::size_t i = 0; i < y.size(); ++i)
      err = std::max(err, std::abs(std::complex<double>(y[i]) - want[i]));
    EXPECT_LT(err, 1e-4);
  }
}

TEST(rationalResampler, aToneStaysContinuousAcrossEveryCycleBoundary) {
  // A tone well inside the pass band comes out as the same tone at the output rate: every step
  // from one output to the next turns by the same angle and keeps the amplitude, at the cycle
  // boundaries (multiples of up x down outputs) as everywhere else.
  for (const ratio r : ratios) {
    SCOPED_TRACE(testing::Message() << r.up << "/" << r.down);
    const double f = 0.01;  // cycles per input sample
    std::vector<complexFloat> x(r.inputs);
    for (std::size_t i = 0; i < x.size(); ++i)
      x[i] = std::polar(1.0f, static_cast<float>(2 * std::numbers::pi * std::fmod(f * static_cast<double>(i), 1.0)));
    vc::rationalResampler rs(r.up, r.down);
    const auto y = resample(rs, x, {1024});
    const double turn = 2 * std::numbers::pi * f * r.down / r.up;
    const std::size_t cycle = static_cast<std::size_t>(r.up * r.down);
    ASSERT_GT(y.size(), 2 * cycle + 10);
    for (std::size_t m = 100; m + 1 < y.size(); ++m) {
      const std::complex<double> step = std::complex<double>(y[m + 1]) / std::complex<double>(y[m]);
      ASSERT_NEAR(std::abs(step), 1.0, 1e-4) << "output " << m << " (cycle " << m / cycle << ")";
      ASSERT_NEAR(std::arg(step * std::polar(1.0, -turn)), 0.0, 1e-4) << "output " << m;
    }
  }
}

TEST(rationalResampler, buildsUpTimes47Taps) {
  EXPECT_EQ(vc::rationalResampler(96, 125).taps.count, 4512u);
  EXPECT_EQ(vc::rationalResampler(24, 25).taps.count, 1128u);
  EXPECT_FALSE(vc::rationalResampler().active());
  EXPECT_FALSE(vc::rationalResampler(0, 5).active());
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

struct ratioCase {
  int from, to, decimation, up, down;
};

TEST(rationalRatio, workedExamples) {
  const ratioCase cases[] = {
      {2000000, 48000, 32, 96, 125}, {192000, 48000, 4, 1, 1},   {44100, 48000, 0, 1, 1},
      {48000, 48000, 1, 1, 1},       {1536000, 48000, 32, 1, 1}, {10000000, 48000, 128, 384, 625},
      {96000, 44100, 2, 147, 160},
  };
  for (const auto& c : cases) {
    int up = -7, down = -7;
    EXPECT_EQ(vc::rationalRatio(c.from, c.to, &up, &down), c.decimation) << c.from << " " << c.to;
    EXPECT_EQ(up, c.up) << c.from << " " << c.to;
    EXPECT_EQ(down, c.down) << c.from << " " << c.to;
  }
}

TEST(rationalRatio, decimatesByTheLargestPowerOfTwoAndResamplesExactly) {
  // Includes rates whose unreduced common multiple does not fit 32 bits.
  const int rates[][2] = {{2000000000, 1999999999}, {2147483647, 1000003}, {2147483647, 1},
                          {1234567, 7919},          {768000, 44100},       {250000, 11025},
                          {2400000, 48000},         {62500, 48000}};
  for (const auto& r : rates) {
    int from = r[0], to = r[1], up = 0, down = 0;
    int d = vc::rationalRatio(from, to, &up, &down);
    ASSERT_GT(d, 0);
    EXPECT_EQ(d & (d - 1), 0) << "power of two " << d;
    std::int64_t rate = from / d;
    EXPECT_GE(rate, to) << from << " " << to;
    EXPECT_LT(from / (2 * std::int64_t{d}), to) << from << " " << to;
    if (up == 1 && down == 1) {
      EXPECT_EQ(rate, to);
    } else {
      EXPECT_EQ(std::gcd(up, down), 1);
      EXPECT_EQ(rate * up, std::int64_t{to} * down) << from << " " << to;
    }
  }
}

TEST(rationalRatio, ratesThatAreNotPositiveAreLeftAlone) {
  for (auto [from, to] : {std::pair{48000, 0}, {48000, -1}, {0, 48000}, {-96000, 48000}, {0, 0}}) {
    int up = 0, down = 0;
    EXPECT_EQ(vc::rationalRatio(from, to, &up, &down), 0);
    EXPECT_EQ(up, 1);
    EXPECT_EQ(down, 1);
  }
}

}  // namespace
