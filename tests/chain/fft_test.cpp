// The engine's FFTs against FFTW3 (single precision, estimated plans).
#include "chain/fft.h"

#include <fftw3.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <random>
#include <thread>
#include <vector>

namespace {

using vc::buff;
using vc::complexFloat;

buff<complexFloat> randomComplex(std::size_t n, unsigned seed) {
  std::mt19937 rng(seed);
  std::uniform_real_distribution<float> u(-1.0f, 1.0f);
  buff<complexFloat> b(n);
  for (auto& v : b) v = complexFloat(u(rng), u(rng));
  return b;
}

std::vector<complexFloat> fftwComplex(const complexFloat* in, int n, int sign) {
  std::vector<complexFloat> src(in, in + n), dst(static_cast<std::size_t>(n));
  fftwf_plan p =
      fftwf_plan_dft_1d(n, reinterpret_cast<fftwf_complex*>(src.data()),
                        reinterpret_cast<fftwf_complex*>(dst.data()), sign, FFTW_ESTIMATE);
  fftwf_execute(p);
  fftwf_destroy_plan(p);
  return dst;
}

// Largest error relative to the largest reference magnitude.
double relativeError(const complexFloat* got, const std::vector<complexFloat>& want) {
  double err = 0, peak = 0;
  for (std::size_t i = 0; i < want.size(); ++i) {
    err = std::max(err, static_cast<double>(std::abs(got[i] - want[i])));
    peak = std::max(peak, static_cast<double>(std::abs(want[i])));
  }
  return err / peak;
}

TEST(fft, complexTransformsMatchFftwInBothDirections) {
  // 8192 and 32768 are the sizes a single-precision logarithm would plan one order too small.
  for (int n : {1, 2, 4, 8, 64, 512, 1024, 2048, 4096, 8192, 16384, 32768, 65536}) {
    SCOPED_TRACE(n);
    const auto in = randomComplex(static_cast<std::size_t>(n), static_cast<unsigned>(n));
    buff<complexFloat> out(static_cast<std::size_t>(n));
    ASSERT_FALSE(vc::fftForward(in, out).empty());
    EXPECT_LT(relativeError(out.data, fftwComplex(in.data, n, FFTW_FORWARD)), 1e-5);
    ASSERT_FALSE(vc::fftInverse(in, out).empty());
    EXPECT_LT(relativeError(out.data, fftwComplex(in.data, n, FFTW_BACKWARD)), 1e-5);
  }
}

TEST(fft, transformsInPlace) {
  const auto in = randomComplex(1024, 7);
  const auto want = fftwComplex(in.data, 1024, FFTW_FORWARD);
  EXPECT_EQ(vc::fftForward(in, in).data, in.data);
  EXPECT_LT(relativeError(in.data, want), 1e-5);
  // Forward then inverse multiplies by the size: neither direction scales.
  const auto original = randomComplex(1024, 7);
  vc::fftInverse(in, in);
  for (std::size_t i = 0; i < 1024; ++i)
    EXPECT_NEAR(std::abs(in[i] / 1024.0f - original[i]), 0.0, 1e-5);
}

TEST(fft, sizeThatIsNotAPowerOfTwoTransformsItsLargestPowerOfTwoPrefix) {
  const auto in = randomComplex(1000, 3);
  buff<complexFloat> out(1000, complexFloat(9.0f, 9.0f));
  ASSERT_FALSE(vc::fftForward(in, out).empty());
  EXPECT_LT(relativeError(out.data, fftwComplex(in.data, 512, FFTW_FORWARD)), 1e-5);
  EXPECT_TRUE(std::all_of(out.begin() + 512, out.end(),
                          [](complexFloat v) { return v == complexFloat(9.0f, 9.0f); }));
  EXPECT_EQ(vc::ippPlanCache(1000)->size(), 512);
  EXPECT_EQ(vc::ippPlanCache(1023)->size(), 512);
  EXPECT_EQ(vc::ippPlanCache(1024)->size(), 1024);
}

TEST(fft, refusesAnOutputTooSmallWithoutWritingIt) {
  const auto in = randomComplex(1024, 5);
  buff<complexFloat> out(1023, complexFloat(5.0f, -5.0f));
  EXPECT_TRUE(vc::fftForward(in, out).empty());
  EXPECT_TRUE(vc::fftInverse(in, out).empty());
  EXPECT_TRUE(std::all_of(out.begin(), out.end(),
                          [](complexFloat v) { return v == complexFloat(5.0f, -5.0f); }));
  buff<float> real(64, 1.0f);
  buff<complexFloat> half(31, complexFloat(5.0f, -5.0f));
  EXPECT_TRUE(vc::forwardRealFft(real, half).empty());
  EXPECT_TRUE(std::all_of(half.begin(), half.end(),
                          [](complexFloat v) { return v == complexFloat(5.0f, -5.0f); }));
  EXPECT_TRUE(vc::fftForward(buff<complexFloat>(), out).empty());
  EXPECT_EQ(vc::ippPlanCache(0), nullptr);
  EXPECT_EQ(vc::ippPlanCache(-4), nullptr);
}

TEST(fft, workedExamples) {
  buff<complexFloat> impulse(4, complexFloat(0, 0));
  impulse[0] = complexFloat(1, 0);
  const auto ones = vc::fftForwardNew(impulse);
  for (auto v : ones) EXPECT_EQ(v, complexFloat(1, 0));
  const auto back = vc::fftInverseNew(ones);
  EXPECT_EQ(back[0], complexFloat(4, 0));
  for (int i = 1; i < 4; ++i) EXPECT_EQ(back[i], complexFloat(0, 0));

  buff<float> flat(4, 1.0f);
  buff<complexFloat> out(4, complexFloat(7, 7));
  vc::forwardRealFft(flat, out);
  EXPECT_EQ(out[0], complexFloat(4, 0));
  EXPECT_EQ(out[1], complexFloat(0, 0));
  EXPECT_EQ(out[2], complexFloat(7, 7)) << "elements from N on are not written";

  buff<float> alternating(4);
  alternating[0] = 1, alternating[1] = 0, alternating[2] = -1, alternating[3] = 0;
  vc::forwardRealFft(alternating, out);
  EXPECT_NEAR(std::abs(out[0] - complexFloat(0, 0)), 0, 1e-7);
  EXPECT_NEAR(std::abs(out[1] - complexFloat(2, 0)), 0, 1e-6);
}

TEST(fft, realTransformMatchesFftwForEvenAndOddSizes) {
  // 1920 and 3750 have factors 3 and 5, as the FT8/FT4 windows; an odd size drops its last sample.
  for (int n : {2, 6, 64, 1000, 1920, 2048, 3750, 4097}) {
    SCOPED_TRACE(n);
    std::mt19937 rng(static_cast<unsigned>(n));
    std::uniform_real_distribution<float> u(-1.0f, 1.0f);
    buff<float> in(static_cast<std::size_t>(n));
    for (auto& v : in) v = u(rng);
    const int even = n / 2 * 2, half = n / 2;
    std::vector<float> src(in.data, in.data + even);
    std::vector<complexFloat> want(static_cast<std::size_t>(half + 1));
    fftwf_plan p = fftwf_plan_dft_r2c_1d(
        even, src.data(), reinterpret_cast<fftwf_complex*>(want.data()), FFTW_ESTIMATE);
    fftwf_execute(p);
    fftwf_destroy_plan(p);
    const auto got = vc::realFft(in);
    ASSERT_EQ(got.count, static_cast<std::size_t>(n));
    // Element 0 packs the DC and Nyquist bins, both real.
    std::vector<complexFloat> packed(want.begin(), want.begin() + half);
    packed[0] = complexFloat(want[0].real(), want[static_cast<std::size_t>(half)].real());
    EXPECT_LT(relativeError(got.data, packed), 1e-5);
  }
}

TEST(fft, realTransformIntoItsOwnStorage) {
  // The front end may hand the same storage as input and output.
  buff<float> in(1024);
  std::mt19937 rng(11);
  std::uniform_real_distribution<float> u(-1.0f, 1.0f);
  for (auto& v : in) v = u(rng);
  const auto want = vc::realFft(in);
  buff<complexFloat> alias;
  alias.array =
      boost::shared_ptr<complexFloat[]>(in.array, reinterpret_cast<complexFloat*>(in.data));
  alias.data = reinterpret_cast<complexFloat*>(in.data);
  alias.count = 512;
  vc::forwardRealFft(in, alias);
  for (std::size_t k = 0; k < 512; ++k) EXPECT_EQ(alias[k], want[k]) << k;
}

TEST(fft, plansAreKeptPerThread) {
  vc::platform::complexFftPlan* here = vc::ippPlanCache(2048);
  EXPECT_EQ(vc::ippPlanCache(2048), here) << "repeated use on one thread reuses the plan";
  auto* realHere = vc::fftPlanCache(960);
  EXPECT_EQ(vc::fftPlanCache(960), realHere);
  vc::platform::complexFftPlan* there = nullptr;
  const void* realThere = nullptr;
  std::thread([&] {
    there = vc::ippPlanCache(2048);
    realThere = vc::fftPlanCache(960);
  }).join();
  EXPECT_NE(there, here) << "another thread plans the size again";
  EXPECT_NE(realThere, realHere);
}

}  // namespace
