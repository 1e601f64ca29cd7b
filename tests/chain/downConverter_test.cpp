// The down-converter against numpy: mixing by exp(j phaseStep n) and the half-band cascade as
// plain convolutions with the listed coefficients, keeping every second output.
#include "chain/downConverter.h"

#include <gtest/gtest.h>

#include <cmath>
#include <complex>
#include <numbers>
#include <random>
#include <vector>

#include "pythonOracle.h"
#include "testSignals.h"

namespace {

using vc::test::toneLevelDb;

using vc::buff;
using vc::complexFloat;

buff<complexFloat> randomSignal(std::size_t n, unsigned seed) {
  std::mt19937 rng(seed);
  std::normal_distribution<float> g(0.0f, 1.0f);
  buff<complexFloat> b(n);
  for (auto& v : b) v = complexFloat(g(rng), g(rng));
  return b;
}

// Python source put in front of the scripts that need the filters. hb turns T listed values into
// 4T - 1 taps: 0.5 in the centre, the values mirrored at odd distances and zeros between. Three
// values give 11 taps, with the first value at 4 and 6 around the centre 5. stages lists the
// filters in running order: D = 32 gives three h11, then h19 and h39, while D = 2 uses h39 alone.
const char* halfBands =
    "def hb(t):\n"
    "    L = 4 * len(t) - 1; h = np.zeros(L); c = L // 2; h[c] = 0.5\n"
    "    for i, v in enumerate(t): h[c - 2 * i - 1] = v; h[c + 2 * i + 1] = v\n"
    "    return h\n"
    "h11 = hb([0.29367453, -0.049900092, 0.006225562])\n"
    "h19 = hb([0.30363485, -0.06895997, 0.018525245, -0.0035339547, 0.00033381185])\n"
    "h39 = hb([0.31285447, -0.09075648, 0.041096073, -0.019066015, 0.008183831, -0.0030765538,"
    " 0.00096390233, -0.00023583435, 4.0246643e-5, -3.629079e-6])\n"
    "def stages(D):\n"
    "    k = int(np.log2(D))\n"
    "    return [] if k == 0 else [h39] if k == 1 else [h11] * (k - 2) + [h19, h39]\n";

// The whole signal goes through in one pass, with the phase at 0 for the first sample and zeros
// before it. Cutting each convolution to the input's length keeps it causal, and [0::2] keeps the
// outputs at even positions, which sets the decimation phase the converter has to match.
std::vector<std::complex<double>> numpyDownConvert(const buff<complexFloat>& x, double step,
                                                   int D) {
  vc::test::pythonOracle py;
  py.input(x.data, x.count);
  // Both numbers travel in one array of doubles, so the script turns D back into an integer.
  py.input(std::vector<double>{step, static_cast<double>(D)});
  return py.runComplex(std::string(halfBands) +
                       "x = loadc(0); step, D = load(1)\n"
                       "y = x * np.exp(1j * step * np.arange(len(x)))\n"
                       "for h in stages(int(D)): y = np.convolve(y, h)[:len(y)][0::2]\n"
                       "save(y)");
}

// Runs x through one converter in calls of the given lengths.
std::vector<complexFloat> convert(vc::downConverter& dc, const buff<complexFloat>& x, double step,
                                  int D, const std::vector<std::size_t>& pieces) {
  std::vector<complexFloat> y;
  std::size_t at = 0;
  for (std::size_t n : pieces) {
    // One element more than needed, so the check below sees the converter's own count and not the
    // limit of the buffer. Just the produced part is collected.
    buff<complexFloat> out(n / static_cast<std::size_t>(D) + 1);
    const auto produced = dc.run(step, D, buff<complexFloat>::slice(x, at, n), out);
    EXPECT_EQ(produced, static_cast<std::int64_t>(n / static_cast<std::size_t>(D)));
    y.insert(y.end(), out.begin(), out.begin() + produced);
    // The pieces follow each other without gaps, so the joined result can be compared with a
    // single pass over the signal.
    at += n;
  }
  return y;
}

TEST(downConverter, matchesMixingAndTheHalfBandCascadeForEveryFactor) {
  const auto x = randomSignal(16384, 1);
  for (int D : {1, 2, 4, 8, 32, 128, 4096}) {
    for (double step : {0.0, 0.3, -2.9}) {
      SCOPED_TRACE(testing::Message() << "D " << D << " step " << step);
      // A new converter for each case, because the reference starts with empty history and phase
      // 0.
      vc::downConverter dc;
      // Uneven calls, longer and shorter than the internal blocks, all multiples of D.
      const std::size_t d = static_cast<std::size_t>(D);
      std::vector<std::size_t> pieces;
      std::size_t left = x.count;
      // Each length is cut to what is left. For D = 4096 the pieces are 12288 and 4096 samples and
      // the rest drop out as empty, leaving 4 outputs in all.
      for (std::size_t n : {3 * d, 1024 * d, 5 * d, 2048 * d, 64 * d}) {
        const std::size_t take = std::min(left, n);
        if (take) pieces.push_back(take);
        left -= take;
      }
      if (left) pieces.push_back(left);
      const auto y = convert(dc, x, step, D, pieces);
      const auto want = numpyDownConvert(x, step, D);
      ASSERT_EQ(y.size(), want.size());
      double err = 0;
      for (std::size_t i = 0; i < y.size(); ++i)
        err = std::max(err, std::abs(std::complex<double>(y[i]) - want[i]));
      EXPECT_LT(err, 2e-4);
    }
  }
}

TEST(downConverter, callsEndingAnywhereInTheSecondMixerBlockMatchNumpy) {
  // A call of up to 2048 samples is mixed as two blocks side by side; the second one may end
  // short of a group of four or of eight, or hold fewer samples than a group.
  const auto x = randomSignal(16384, 11);
  // With blocks of 1024, a call of 1025 leaves 1 sample in the second block and one of 1031 leaves
  // 7. Calls of 2049 and 2050 run just past the pair. The second list has even lengths because
  // each call must be a multiple of D.
  const std::vector<std::pair<int, std::vector<std::size_t>>> cases = {
      {1, {1025, 1026, 1027, 1029, 1031, 1033, 1036, 2047, 1039, 2049, 1}},
      {2, {1026, 1028, 1030, 1034, 1036, 2046, 1042, 2050, 2}},
  };
  for (const auto& [D, pieces] : cases) {
    SCOPED_TRACE(D);
    vc::downConverter dc;
    std::vector<std::size_t> all = pieces;
    std::size_t used = 0;
    for (std::size_t n : pieces) used += n;
    // One last call takes the remainder, so the output is as long as numpy's. The listed lengths
    // must add up to less than the signal, or this unsigned subtraction wraps; the first list uses
    // 12343 of 16384.
    all.push_back(x.count - used);
    const auto y = convert(dc, x, 1.1, D, all);
    const auto want = numpyDownConvert(x, 1.1, D);
    ASSERT_EQ(y.size(), want.size());
    double err = 0;
    for (std::size_t i = 0; i < y.size(); ++i) err = std::max(err, std::abs(std::complex<double>(y[i]) - want[i]));
    EXPECT_LT(err, 2e-4);
  }
}

TEST(downConverter, zeroStepAndNoDecimationReturnsTheInput) {
  const auto x = randomSignal(1000, 2);
  vc::downConverter dc;
  buff<complexFloat> y(1000);
  // With step 0 the oscillator stays at 1 and D = 1 runs no filter, so the samples must come back
  // exactly, without a tolerance.
  EXPECT_EQ(dc.run(0.0, 1, x, y), 1000);
  for (std::size_t i = 0; i < 1000; ++i) EXPECT_EQ(y[i], x[i]);
}

TEST(downConverter, twoCallsOfHalfTheLengthGiveTheSameBitsAsOne) {
  // The oscillator and every stage's history carry over exactly: no re-start at a call border.
  const auto x = randomSignal(8192, 9);
  for (int D : {1, 2, 8, 64}) {
    SCOPED_TRACE(D);
    // Half is 4096 samples, a multiple of each D here, so no samples are left over at the border.
    const std::size_t half = x.count / 2, d = static_cast<std::size_t>(D);
    vc::downConverter once, twice;
    buff<complexFloat> a(x.count / d), b(x.count / d);
    once.run(0.77, D, x, a);
    twice.run(0.77, D, buff<complexFloat>::slice(x, 0, half),
              buff<complexFloat>::slice(b, 0, half / d));
    // The second half of the output starts at half / d, right after what the first call wrote.
    twice.run(0.77, D, buff<complexFloat>::slice(x, half, half),
              buff<complexFloat>::slice(b, half / d, half / d));
    for (std::size_t i = 0; i < a.count; ++i) ASSERT_EQ(a[i], b[i]) << i;
    // Equal outputs could still hide a different phase for the next call, so the oscillator is
    // compared as well.
    EXPECT_EQ(once.oscillator, twice.oscillator);
  }
}

TEST(downConverter, toneMixedByMinusItsFrequencyBecomesConstantWithoutDrift) {
  // A million samples: renormalisation and exact re-synchronisation keep magnitude and phase.
  const double f = 0.1234567;
  const std::size_t n = 1 << 20;
  buff<complexFloat> x(n), y(n);
  // The angle is computed in double from the sample index, not added up step by step, so the input
  // tone itself does not drift.
  for (std::size_t i = 0; i < n; ++i) {
    const double a = 2 * std::numbers::pi * f * static_cast<double>(i);
    x[i] = complexFloat(static_cast<float>(std::cos(a)), static_cast<float>(std::sin(a)));
  }
  vc::downConverter dc;
  // 2048 calls of 512 samples carry the phase on through the one converter. Mixing with the
  // opposite frequency should leave exactly 1 + 0j.
  for (std::size_t at = 0; at < n; at += 512)
    dc.run(-2 * std::numbers::pi * f, 1, buff<complexFloat>::slice(x, at, 512),
           buff<complexFloat>::slice(y, at, 512));
  // The stride of 997 shares no factor with 512, so the checked samples fall at varying positions
  // within the calls.
  for (std::size_t i = 0; i < n; i += 997)
    EXPECT_LT(std::abs(y[i] - complexFloat(1, 0)), 1e-4) << i;
  EXPECT_NEAR(std::abs(dc.oscillator), 1.0f, 1e-6);
}


TEST(downConverter, passBandAndAliasRejectionFollowTheCascadeResponse) {
  // 1536000 Hz to 48000 Hz (D = 32) with the dial 100 kHz below the centre; tones in the
  // pass band and tones that fold onto it, each measured where it lands at 48 kHz and compared
  // with scipy's response of the cascade.
  constexpr double rate = 1536000, dial = -100000;
  // Offsets are from the dial. The first four lie in the pass band; the others are beyond 24 kHz
  // and fold onto the 48 kHz output.
  const std::vector<double> offsets = {0,      5000,  -9000,  13000,  40000,
                                       -61000, 88000, 200000, -500000};
  std::vector<double> got;
  for (double offset : offsets) {
    const double freq = dial + offset;
    const std::size_t n = 32 * 4096;
    buff<complexFloat> x(n);
    for (std::size_t i = 0; i < n; ++i) {
      const double a = 2 * std::numbers::pi * freq / rate * static_cast<double>(i);
      x[i] = complexFloat(static_cast<float>(std::cos(a)), static_cast<float>(std::sin(a)));
    }
    vc::downConverter dc;
    // The step is +100 kHz as an angle per sample, which moves the dial from -100 kHz to 0. The
    // 131072 samples become 4096 outputs.
    const auto y = convert(dc, x, -dial * 2 * std::numbers::pi / rate, 32, {n});
    // Folds the offset into -24000 up to 24000. fmod keeps the sign, so both corrections are
    // needed: 40000 becomes -8000, 200000 becomes 8000 and -500000 becomes -20000.
    double landed = std::fmod(offset, 48000.0);
    if (landed >= 24000) landed -= 48000;
    if (landed < -24000) landed += 48000;
    got.push_back(toneLevelDb(y, landed / 48000.0, 256));
  }
  vc::test::pythonOracle py;
  py.input(offsets);
  // The cascade is turned into one filter at the input rate. A stage that runs after decimation by
  // up gets up - 1 zeros between its taps, and convolving the stretched stages gives the combined
  // response, read at the original offsets.
  const auto want = py.run(std::string(halfBands) +
                           "H = np.array([1.0]); up = 1\n"
                           "for h in stages(32):\n"
                           "    hu = np.zeros((len(h) - 1) * up + 1); hu[::up] = h\n"
                           "    H = np.convolve(H, hu); up *= 2\n"
                           "_, r = ss.freqz(H, worN=2 * np.pi * load(0) / 1536000)\n"
                           "save(20 * np.log10(np.abs(r)))");
  for (std::size_t i = 0; i < offsets.size(); ++i) {
    SCOPED_TRACE(offsets[i]);
    // Above -60 dB the level must match closely. Below that, float rounding can hide the true
    // level, so just an upper bound is set: 3 dB over the theory, but no stricter than -110 dB.
    if (want[i] > -60)
      EXPECT_NEAR(got[i], want[i], 0.01);
    else
      EXPECT_LT(got[i], std::max(want[i] + 3.0, -110.0));
  }
  EXPECT_NEAR(got[1], 0.0, 0.001) << "5 kHz passes at unit gain";
  EXPECT_LT(got[4], -80.0) << "40 kHz folds onto -8 kHz and is rejected";
}

TEST(downConverter, convertsInPlace) {
  // A channel may decimate a chunk into its own storage: outputs never overtake the input.
  for (int D : {1, 2, 32}) {
    SCOPED_TRACE(D);
    const auto x = randomSignal(8192, 8);
    buff<complexFloat> copy(x.count);
    x.copy(copy);
    vc::downConverter a, b;
    buff<complexFloat> y(x.count / static_cast<std::size_t>(D));
    a.run(0.7, D, x, y);
    // Input and output are the same buffer. The output may be longer than needed; just the first
    // in / D values are written as results and compared with the run into separate storage.
    b.run(0.7, D, copy, copy);
    for (std::size_t i = 0; i < y.count; ++i) EXPECT_EQ(copy[i], y[i]) << i;
  }
}

TEST(downConverter, refusesAFactorTheCascadeCannotMake) {
  const auto x = randomSignal(96, 3);
  vc::downConverter dc;
  buff<complexFloat> y(96);
  // A valid call first, so the converter has a known decimation of 4 that the refused calls must
  // not change.
  dc.run(0.1, 4, x, y);
  // Zero, a negative number and three values that are not powers of two, which a chain of halvings
  // cannot reach.
  for (int D : {0, -2, 3, 6, 12}) {
    SCOPED_TRACE(D);
    // A marker value in the output shows that a refused call writes nothing, not even part of a
    // result.
    y.fill(complexFloat(7, 7));
    EXPECT_EQ(dc.run(0.1, D, x, y), 0);
    for (auto v : y) EXPECT_EQ(v, complexFloat(7, 7));
    EXPECT_EQ(dc.decimation, 4) << "the stages stay as they were";
  }
  // 96 samples at D = 4 make 24 outputs, so 23 is one too few.
  buff<complexFloat> small(23, complexFloat(7, 7));
  EXPECT_EQ(dc.run(0.1, 4, x, small), 0) << "an output shorter than in / D is refused";
  for (auto v : small) EXPECT_EQ(v, complexFloat(7, 7));
}

TEST(downConverter, leavesOutTheSamplesBeyondAMultipleOfTheFactor) {
  // 85 samples at D = 4 give 21 outputs and one sample over. The second converter gets 84, and
  // equal results show that the extra sample has no effect on the output.
  const auto x = randomSignal(64 + 16 + 5, 4);
  vc::downConverter whole, cut;
  buff<complexFloat> a(21), b(21);
  EXPECT_EQ(whole.run(0.2, 4, x, a), 21);
  EXPECT_EQ(cut.run(0.2, 4, buff<complexFloat>::slice(x, 0, 84), b), 21);
  for (std::size_t i = 0; i < 21; ++i) EXPECT_EQ(a[i], b[i]);
}

}  // namespace
