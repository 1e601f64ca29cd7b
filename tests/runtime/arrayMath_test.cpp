/*
 * Checks the complex and float array routines, and the choice of decimation and resampling ratio,
 * against references worked out elsewhere. For the fixture, the suite's setup writes one shared
 * set of inputs as raw files and runs a Python script over them; each test then reads back the
 * reference files it needs. The routines run over many slices of those inputs, and each result
 * element is compared with the reference element at the same place. The plain tests after it need
 * no script: they use small values worked by hand or the standard algorithms, and cover empty
 * input, aliasing, reversal, rotation and rate ratios.
 */
#include "runtime/arrayMath.h"

#include <algorithm>
#include <bit>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <limits>
#include <numeric>
#include <random>
#include <string>
#include <vector>

#include <gtest/gtest.h>

namespace vc {
namespace {

// 1027 is 4 x 256 + 3, so a four-at-a-time loop over the whole input leaves a remainder of three.
// The longest range in forEachRange, 1026 elements from offset 1, ends exactly at the last
// element.
constexpr std::size_t length = 1027;
constexpr float inf = std::numeric_limits<float>::infinity();
constexpr float nan = std::numeric_limits<float>::quiet_NaN();

// Raw element bytes with no header, so the reader has to name the same element type. The stream is
// a temporary that closes at the end of the statement, which puts the data in the file before the
// script is started.
template <class T>
void writeFile(const std::string& path, const std::vector<T>& v) {
  std::ofstream(path, std::ios::binary)
      .write(reinterpret_cast<const char*>(v.data()), std::streamsize(v.size() * sizeof(T)));
}

template <class T>
std::vector<T> readFile(const std::string& path) {
  // Opened at the end so that tellg gives the size in bytes, from which the element count follows;
  // the seek back to 0 has to come before the read.
  std::ifstream in(path, std::ios::binary | std::ios::ate);
  std::vector<T> v(static_cast<std::size_t>(in.tellg()) / sizeof(T));
  in.seekg(0);
  in.read(reinterpret_cast<char*>(v.data()), std::streamsize(v.size() * sizeof(T)));
  return v;
}

// Copies into storage of its own, so a test that writes in place leaves the suite's shared vectors
// as they were.
template <class T>
buff<T> toBuff(const std::vector<T>& v) {
  buff<T> b(v.size());
  std::copy(v.begin(), v.end(), b.data);
  return b;
}

// Same single-precision value: equal bits, or both NaN (numpy and the CPU may differ in a
// NaN's payload).
bool same(float x, float y) {
  // Comparing bits tells 0.0f from -0.0f, which == would call equal, so a lost sign of zero fails
  // the test.
  return (std::isnan(x) && std::isnan(y)) || std::bit_cast<std::uint32_t>(x) == std::bit_cast<std::uint32_t>(y);
}
bool same(complexFloat x, complexFloat y) { return same(x.real(), y.real()) && same(x.imag(), y.imag()); }

// Within a few units in the last place of the reference: for logarithms, which the C library
// does not round correctly.
bool nearlySame(float x, float y, int ulps = 1) {
  if (same(x, y)) return true;
  // Equal infinities and pairs of NaN have already passed above. Without this line infinity would
  // count as one unit away from the largest finite float, since their bit patterns 0x7f800000 and
  // 0x7f7fffff are neighbours.
  if (!std::isfinite(x) || !std::isfinite(y)) return false;
  // Neighbouring floats of one sign have neighbouring integer patterns: 1.0f is 0x3f800000 and the
  // next float up is 0x3f800001. The difference of the patterns is therefore the distance in units
  // of the last place.
  auto bx = std::bit_cast<std::int32_t>(x), by = std::bit_cast<std::int32_t>(y);
  return std::abs(bx - by) <= ulps;
}

// Inputs with the awkward values the signal chain meets: zeros, the unit circle, samples far
// above it, NaN, infinity, signed zeros, values whose power overflows or underflows.
class arrayMathAgainstNumpy : public testing::Test {
 protected:
  static void SetUpTestSuite() {
    // The seed is fixed so that a failing element fails again on the next run.
    std::mt19937 rng(20240611);
    std::uniform_real_distribution<float> u(-3.0f, 3.0f);
    a.resize(length);
    b.resize(length);
    acc.resize(length);
    f.resize(length);
    g.resize(length);
    for (std::size_t i = 0; i < length; ++i) {
      a[i] = {u(rng), u(rng)};
      b[i] = {u(rng), u(rng)};
      acc[i] = {u(rng), u(rng)};
      f[i] = u(rng);
      g[i] = u(rng);
    }
    // Special values replace random ones at chosen places. Those up to index 30 fall inside the
    // 33-element ranges; 1000 and 1010 are reached only by the ranges of 1026. The power of 1e20 +
    // 1e20i overflows to infinity, and that of 1e-30 - 1e-30i underflows to zero.
    a[0] = {0.0f, 0.0f};
    a[1] = {1.0f, 0.0f};
    a[2] = {0.5f, 0.5f};
    a[3] = {3.0f, 4.0f};
    a[5] = {nan, 1.0f};
    a[13] = {-0.0f, -0.0f};
    a[21] = {1e-30f, -1e-30f};
    a[30] = {-3.0f, 4.0f};
    a[1000] = {inf, 0.0f};
    a[1010] = {1e20f, 1e20f};
    b[7] = {nan, nan};
    f[0] = 0.0f;
    f[5] = inf;
    f[7] = nan;
    f[11] = -0.0f;
    // Below the smallest normal float, about 1.18e-38, so this one is subnormal.
    f[12] = 1e-41f;
    // Used by position: 0 and 1 form the complex scalar, 2 is the float scalar and 3 is the second
    // argument of powerInto. The script reads the same file, so a change of order has to be made
    // on both sides.
    scalars = {0.75f, -1.25f, 1.5f, 3.0e-3f};

    // mkdtemp replaces the X characters in place, so the template has to be a writable array and
    // not a pointer to a literal.
    char tmpl[] = "/tmp/vc_arraymath_XXXXXX";
    dir = mkdtemp(tmpl);
    writeFile(dir + "/a.bin", a);
    writeFile(dir + "/b.bin", b);
    writeFile(dir + "/acc.bin", acc);
    writeFile(dir + "/f.bin", f);
    writeFile(dir + "/g.bin", g);
    writeFile(dir + "/scalars.bin", scalars);
    // VESTA_SOURCE_DIR has to be defined as a quoted string, because it is joined to its
    // neighbours as adjacent literals. A non-zero exit of the script fails the setup.
    std::string cmd = "/usr/bin/python3 " VESTA_SOURCE_DIR "/tools/arrayMathOracle.py " + dir;
    ASSERT_EQ(std::system(cmd.c_str()), 0) << cmd;
  }
  static void TearDownTestSuite() { std::system(("rm -rf " + dir).c_str()); }

  static std::vector<complexFloat> cref(const char* name) { return readFile<complexFloat>(dir + "/" + name + ".bin"); }
  static std::vector<float> fref(const char* name) { return readFile<float>(dir + "/" + name + ".bin"); }

  // Every prefix length that exercises the four-at-a-time loops, their remainders and both;
  // offset 1 makes the vector loads unaligned.
  template <class Op, class Check>
  static void forEachRange(Op op, Check check) {
    // Calls op 28 times, for 2 offsets and 14 lengths. The third argument is only passed through;
    // the callers here give 0 and ignore it.
    for (std::size_t offset : {0u, 1u})
      for (std::size_t n : {0u, 1u, 2u, 3u, 4u, 5u, 7u, 8u, 9u, 15u, 16u, 17u, 33u, 1026u}) op(offset, n, check);
  }

  // Shared by all tests of the suite and filled once, so tests treat them as read-only and work on
  // copies from toBuff.
  static inline std::vector<complexFloat> a, b, acc;
  static inline std::vector<float> f, g, scalars;
  static inline std::string dir;
};

// The references cover the whole input, so element i of a slice is compared with element offset +
// i. This holds only for routines whose result at one element depends on that element alone. A
// failed ASSERT leaves this helper, not the test that called it.
template <class T, class R>
void expectElements(const buff<T>& got, const std::vector<R>& want, std::size_t offset, const char* what) {
  for (std::size_t i = 0; i < got.count; ++i)
    ASSERT_TRUE(same(got[i], want[offset + i])) << what << " offset " << offset << " element " << i << " of " << got.count;
}

TEST_F(arrayMathAgainstNumpy, complexProductsAndSums) {
  const auto mulCC = cref("mul_cc"), mac = cref("mac"), mulCS = cref("mul_cs"), mulCF = cref("mul_cf"),
             mulCV = cref("mul_cv"), addCC = cref("add_cc");
  cbuff A = toBuff(a), B = toBuff(b);
  fbuff F = toBuff(f);
  const complexFloat s(scalars[0], scalars[1]);
  forEachRange(
      [&](std::size_t off, std::size_t n, auto) {
        auto sa = slice(A, off, n), sb = slice(B, off, n);
        auto sf = slice(F, off, n);
        cbuff dst(n);
        // The Into routines return the destination itself, not a copy, which the equal data
        // pointers show.
        EXPECT_EQ(multiplyInto(sa, sb, dst).data, dst.data);
        expectElements(dst, mulCC, off, "complex x complex");
        // multiplyAccumulate adds to what the destination already holds, so the sum starts from
        // the matching part of acc instead of from zeros.
        cbuff sum = toBuff(std::vector<complexFloat>(acc.begin() + off, acc.begin() + off + n));
        EXPECT_EQ(multiplyAccumulate(sa, sb, sum).data, sum.data);
        expectElements(sum, mac, off, "multiplyAccumulate");
        expectElements(multiplyInto(sa, s, cbuff(n)), mulCS, off, "complex x complex scalar");
        expectElements(multiply(sa, s), mulCS, off, "multiply complex scalar");
        expectElements(multiplyInto(sa, scalars[2], cbuff(n)), mulCF, off, "complex x float scalar");
        expectElements(multiplyInto(sa, sf, cbuff(n)), mulCV, off, "complex x float");
        expectElements(multiply(sa, sf), mulCV, off, "multiply complex float");
        expectElements(addInto(sa, sb, cbuff(n)), addCC, off, "complex sum");
        expectElements(add(sa, sb), addCC, off, "add");
      },
      0);
}

TEST_F(arrayMathAgainstNumpy, floatProductsAndSums) {
  const auto mulFF = fref("mul_ff"), mulFS = fref("mul_fs"), addFF = fref("add_ff");
  auto F = toBuff(f), G = toBuff(g);
  forEachRange(
      [&](std::size_t off, std::size_t n, auto) {
        auto sf = slice(F, off, n), sg = slice(G, off, n);
        expectElements(multiplyInto(sf, sg, fbuff(n)), mulFF, off, "float x float");
        expectElements(multiply(sf, sg), mulFF, off, "multiply floats");
        expectElements(multiplyInto(sf, scalars[2], fbuff(n)), mulFS, off, "float x scalar");
        expectElements(addInto(sf, sg, fbuff(n)), addFF, off, "float sum");
      },
      0);
}

// The destination is also the first or the second operand here, and the references are the same as
// for separate buffers. A loop that stored an element before it had finished reading it would
// differ. The whole length of 1027 runs both the vector steps and the remainder.
TEST_F(arrayMathAgainstNumpy, inPlaceUseGivesTheSameResults) {
  auto A = toBuff(a), B = toBuff(b);
  auto x = toBuff(a);
  multiplyInto(x, B, x);
  expectElements(x, cref("mul_cc"), 0, "complex product into a");
  auto y = toBuff(b);
  multiplyInto(A, y, y);
  expectElements(y, cref("mul_cc"), 0, "complex product into b");
  auto l = toBuff(a);
  limitMagnitude(l, l);
  expectElements(l, cref("limit"), 0, "limit in place");
  auto c = toBuff(a);
  conjugateInto(c, c);
  expectElements(c, cref("conjugate"), 0, "conjugate in place");
  fbuff F = toBuff(f);
  multiplyInto(F, scalars[2], F);
  expectElements(F, fref("mul_fs"), 0, "float scale in place");
  fbuff G = toBuff(g), H = toBuff(f);
  addInto(H, G, G);
  expectElements(G, fref("add_ff"), 0, "float sum into b");
}

TEST_F(arrayMathAgainstNumpy, limitingMagnitudesAndPowers) {
  const auto limit = cref("limit"), conj = cref("conjugate");
  const auto magnitude = fref("magnitude"), peakP = fref("peak_power"), peakP1 = fref("peak_power_from1"),
             power = fref("power");
  auto A = toBuff(a);
  forEachRange(
      [&](std::size_t off, std::size_t n, auto) {
        // The two peak references are running peaks, one starting at element 0 and one at element
        // 1, so entry n - 1 is the peak of n elements. For offset 1 and n = 3 the powers are 1,
        // 0.5 and 25, which gives a peak power of 25 and a peak magnitude of 5. Another offset in
        // forEachRange would need a reference file of its own.
        auto sa = slice(A, off, n);
        // the running peak over this range, as numpy found it
        float wantPeak = n == 0 ? 0.0f : (off == 0 ? peakP[n - 1] : peakP1[n - 1]);
        cbuff limited(n);
        EXPECT_EQ(limitMagnitude(sa, limited).data, limited.data);
        expectElements(limited, limit, off, "limitMagnitude");
        cbuff limited2(n);
        // The peak returned is that of the input, before limiting, so it can exceed 1 although no
        // finite output does.
        EXPECT_TRUE(same(limitMagnitudePeak(sa, limited2), std::sqrt(wantPeak))) << off << " " << n;
        expectElements(limited2, limit, off, "limitMagnitudePeak");
        fbuff mags(n);
        EXPECT_TRUE(same(magnitudeInto(sa, mags), std::sqrt(wantPeak))) << off << " " << n;
        expectElements(mags, magnitude, off, "magnitudeInto");
        EXPECT_TRUE(same(peakPower(sa), wantPeak)) << off << " " << n;
        EXPECT_TRUE(same(peakMagnitude(sa), std::sqrt(wantPeak))) << off << " " << n;
        expectElements(conjugateInto(sa, cbuff(n)), conj, off, "conjugateInto");
        expectElements(conjugate(sa), conj, off, "conjugate");
        auto p = powerInto(sa, scalars[3]);
        // expectElements runs over the result's own count, so a result that is too short has to be
        // caught here.
        EXPECT_EQ(p.count, n);
        expectElements(p, power, off, "powerInto");
      },
      0);
}

TEST_F(arrayMathAgainstNumpy, logarithmsWithinTheCLibrarysBound) {
  const auto logPow = fref("log_power"), lg = fref("log10");
  cbuff A = toBuff(a);
  fbuff F = toBuff(f);
  auto lp = logPower(A);
  ASSERT_EQ(lp.count, length);
  for (std::size_t i = 0; i < length; ++i) ASSERT_TRUE(nearlySame(lp[i], logPow[i])) << i << " " << lp[i] << " " << logPow[i];
  auto l = log10Into(F, fbuff(length));
  // The reference is correctly rounded; glibc's single-precision log10 is within 2 units of it.
  for (std::size_t i = 0; i < length; ++i) ASSERT_TRUE(nearlySame(l[i], lg[i], 2)) << i << " " << l[i] << " " << lg[i];
  // the special values the channel meets
  EXPECT_EQ(l[0], -inf);
  EXPECT_EQ(l[5], inf);
  EXPECT_TRUE(std::isnan(l[7]));
  // Negative zero gives minus infinity just as positive zero does, not the NaN that a negative
  // number gives.
  EXPECT_EQ(l[11], -inf);
}

struct limitCase {
  complexFloat in, out;
};

// Samples with a power above 1 are scaled to magnitude 1 and keep their direction: 3 + 4i has
// power 25, so it is divided by 5 and becomes 0.6 + 0.8i. The others pass unchanged.
TEST(arrayMath, limitMagnitudeWorkedExamples) {
  const limitCase cases[] = {
      {{1.0f, 0.0f}, {1.0f, 0.0f}},   // power exactly 1 stays
      {{0.5f, 0.5f}, {0.5f, 0.5f}},
      {{3.0f, 4.0f}, {0.6f, 0.8f}},
      {{0.0f, -5.0f}, {0.0f, -1.0f}},
  };
  // Four copies of the cases and one more fill a vector step and the remainder.
  std::vector<complexFloat> in;
  for (int r = 0; r < 4; ++r)
    for (const auto& c : cases) in.push_back(c.in);
  // The 17th element falls in the remainder after four steps of four. It is a case that must be
  // scaled, so the scalar path has to do real work too.
  in.push_back(cases[2].in);
  auto src = toBuff(in);
  cbuff dst(in.size());
  EXPECT_FLOAT_EQ(limitMagnitudePeak(src, dst), 5.0f);
  for (std::size_t i = 0; i < 16; ++i) EXPECT_EQ(dst[i], cases[i % 4].out) << i;
  EXPECT_EQ(dst[16], cases[2].out);
}

// The number of elements comes from the operands and not from the destination: three elements are
// on offer and all keep 7 + 7i. The peak of nothing is 0.
TEST(arrayMath, emptyOperandsWriteNothing) {
  cbuff empty;
  cbuff dst(3, complexFloat(7.0f, 7.0f));
  EXPECT_EQ(multiplyInto(empty, empty, dst).data, dst.data);
  for (auto v : dst) EXPECT_EQ(v, complexFloat(7.0f, 7.0f));
  EXPECT_EQ(peakMagnitude(empty), 0.0f);
  EXPECT_EQ(peakPower(empty), 0.0f);
  EXPECT_EQ(limitMagnitudePeak(empty, dst), 0.0f);
  EXPECT_EQ(magnitudeInto(empty, fbuff()), 0.0f);
  EXPECT_EQ(multiply(empty, complexFloat(1.0f)).count, 0u);
  EXPECT_EQ(rotate(empty, 3).count, 0u);
  EXPECT_EQ(logPower(empty).count, 0u);
}

// Both operands and the destination are one buffer. For 1 + 2i the square is -3 + 4i; if the new
// real part were stored before the imaginary part was computed, -3 would be used in place of 1 and
// give -12. Five complex and six float values fill one step of four and leave a remainder, and all
// results are exact in a float.
TEST(arrayMath, multiplyingABlockByItselfSquaresIt) {
  cbuff x = toBuff(std::vector<complexFloat>{{1.0f, 2.0f}, {-3.0f, 0.5f}, {0.0f, 1.0f}, {2.0f, -2.0f}, {0.25f, 4.0f}});
  multiplyInto(x, x, x);
  const complexFloat want[] = {{-3.0f, 4.0f}, {8.75f, -3.0f}, {-1.0f, 0.0f}, {0.0f, -8.0f}, {-15.9375f, 2.0f}};
  for (int i = 0; i < 5; ++i) EXPECT_EQ(x[i], want[i]) << i;
  fbuff y = toBuff(std::vector<float>{1.5f, -2.0f, 3.0f, 0.5f, -0.25f, 8.0f});
  multiplyInto(y, y, y);
  const float wantF[] = {2.25f, 4.0f, 9.0f, 0.25f, 0.0625f, 64.0f};
  for (int i = 0; i < 6; ++i) EXPECT_EQ(y[i], wantF[i]) << i;
}

// Zero power comes out as 1e-38, whose log10 is -38, so silence stays finite instead of becoming
// minus infinity. That floor is a subnormal float, so arithmetic that flushes subnormals to zero
// would break this.
TEST(arrayMath, logPowerOfSilenceIsMinus38) {
  auto lp = logPower(cbuff(5, complexFloat(0.0f, 0.0f)));
  for (float v : lp) EXPECT_FLOAT_EQ(v, -38.0f);
  auto p = powerInto(cbuff(5, complexFloat(0.0f, 0.0f)), 2.0f);
  for (float v : p) EXPECT_EQ(v, static_cast<float>(1e-38));
}

// Each element differs from the others and, beyond element 0, its two parts differ in sign, so a
// misplaced element or swapped parts show up.
std::vector<complexFloat> rampOf(std::size_t n) {
  std::vector<complexFloat> v(n);
  for (std::size_t i = 0; i < n; ++i) v[i] = {float(i), -float(i)};
  return v;
}

TEST(arrayMath, reverseAndRotateMoveElementsLikeTheStandardAlgorithms) {
  for (std::size_t n : {0u, 1u, 2u, 3u, 4u, 7u, 8u, 512u, 513u}) {
    auto v = rampOf(n);
    auto reversed = v;
    std::reverse(reversed.begin(), reversed.end());
    auto r = reverse(toBuff(v));
    ASSERT_EQ(r.count, n);
    for (std::size_t i = 0; i < n; ++i) ASSERT_EQ(r[i], reversed[i]) << n << " " << i;
    auto inPlace = toBuff(v);
    reverseInto(inPlace, inPlace);
    for (std::size_t i = 0; i < n; ++i) ASSERT_EQ(inPlace[i], reversed[i]) << n << " " << i;

    // Covers no turn, small turns, half, a full turn and more than two turns; 2n + 1 has to act
    // like 1.
    for (unsigned k : {0u, 1u, 3u, unsigned(n / 2), unsigned(n), unsigned(2 * n + 1)}) {
      // k % n below would divide by zero; rotating an empty buffer is covered by
      // emptyOperandsWriteNothing.
      if (n == 0) continue;
      auto rotated = v;
      // The last k elements move to the front: k = 1 turns 0 1 2 3 into 3 0 1 2.
      std::rotate(rotated.begin(), rotated.end() - (k % n), rotated.end());
      testing::internal::CaptureStdout();
      auto got = rotate(toBuff(v), k);
      EXPECT_EQ(testing::internal::GetCapturedStdout(), "");
      ASSERT_EQ(got.count, n);
      for (std::size_t i = 0; i < n; ++i) ASSERT_EQ(got[i], rotated[i]) << n << " by " << k << " at " << i;
    }
  }
  auto four = rotate(toBuff(std::vector<complexFloat>{{0.0f}, {1.0f}, {2.0f}, {3.0f}}), 2);
  EXPECT_EQ(four[0], complexFloat(2.0f));
  EXPECT_EQ(four[1], complexFloat(3.0f));
  EXPECT_EQ(four[2], complexFloat(0.0f));
  EXPECT_EQ(four[3], complexFloat(1.0f));
}

struct ratioCase {
  int from, to, decimation, up, down;
};

// 2000000 / 48000 is about 41.7, so the decimation is 32, the largest power of two not above it.
// That leaves 62500, and 48000 / 62500 reduces to 96 / 125. A source slower than the target, as
// with 44100 to 48000, gives decimation 0 and the ratio 1 / 1.
TEST(rationalRatio, workedExamples) {
  const ratioCase cases[] = {
      {2000000, 48000, 32, 96, 125}, {192000, 48000, 4, 1, 1},   {44100, 48000, 0, 1, 1},
      {48000, 48000, 1, 1, 1},       {1536000, 48000, 32, 1, 1}, {10000000, 48000, 128, 384, 625},
      {96000, 44100, 2, 147, 160},
  };
  for (const auto& c : cases) {
    // Values the function would not give, so an output it failed to write is noticed.
    int up = -7, down = -7;
    EXPECT_EQ(rationalRatio(c.from, c.to, &up, &down), c.decimation) << c.from << " " << c.to;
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
    int d = rationalRatio(from, to, &up, &down);
    ASSERT_GT(d, 0);
    EXPECT_EQ(d & (d - 1), 0) << "power of two " << d;
    // Whole-number division: 1234567 with decimation 128 gives 9645 and drops the rest. The
    // resampling ratio is exact for this truncated rate.
    std::int64_t rate = from / d;
    EXPECT_GE(rate, to) << from << " " << to;
    // One more halving would fall below the target, so d is the largest power that fits. The
    // doubling is done in 64 bits because d reaches 2^30 for 2147483647 to 1, and twice that does
    // not fit an int.
    EXPECT_LT(from / (2 * std::int64_t{d}), to) << from << " " << to;
    if (up == 1 && down == 1) {
      EXPECT_EQ(rate, to);
    } else {
      EXPECT_EQ(std::gcd(up, down), 1);
      // Cross-multiplied so that nothing is rounded: 62500 x 96 and 48000 x 125 are both 6000000.
      EXPECT_EQ(rate * up, std::int64_t{to} * down) << from << " " << to;
    }
  }
}

// A rate of zero or less on either side gives decimation 0, and both outputs are still written as
// 1, so a caller can use the ratio without dividing by zero.
TEST(rationalRatio, ratesThatAreNotPositiveAreLeftAlone) {
  for (auto [from, to] : {std::pair{48000, 0}, {48000, -1}, {0, 48000}, {-96000, 48000}, {0, 0}}) {
    int up = 0, down = 0;
    EXPECT_EQ(rationalRatio(from, to, &up, &down), 0);
    EXPECT_EQ(up, 1);
    EXPECT_EQ(down, 1);
  }
}

}  // namespace
}  // namespace vc
