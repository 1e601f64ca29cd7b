// The engine's FFTs against FFTW3 (single precision, estimated plans).
#include "chain/fft.h"

#include <fftw3.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <memory>
#include <random>
#include <thread>
#include <vector>

namespace {

using vc::buff;
using vc::complexFloat;

// Checks the complex and real transforms against FFTW on the same random input, then pins down the
// rules callers depend on: sizes, refusals, packing, aliasing and plan caching. Most transform
// tests draw input from a fixed seed, compute a reference, and compare through relativeError. The
// cache tests look at plan pointers instead, and share one cache per thread, so plans left by
// earlier tests on the main thread may still be in it.
buff<complexFloat> randomComplex(std::size_t n, unsigned seed) {
  std::mt19937 rng(seed);
  std::uniform_real_distribution<float> u(-1.0f, 1.0f);
  buff<complexFloat> b(n);
  for (auto& v : b) v = complexFloat(u(rng), u(rng));
  return b;
}

std::vector<complexFloat> fftwComplex(const complexFloat* in, int n, int sign) {
  // The input is copied because FFTW takes a non-const pointer. The plan is bound to these two
  // arrays and is destroyed before they go.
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
  // Dividing by the peak and not by each bin's own value keeps a bin near zero from turning
  // ordinary rounding into a huge ratio. The reference must not be all zeros.
  double err = 0, peak = 0;
  for (std::size_t i = 0; i < want.size(); ++i) {
    err = std::max(err, static_cast<double>(std::abs(got[i] - want[i])));
    peak = std::max(peak, static_cast<double>(std::abs(want[i])));
  }
  return err / peak;
}

// Arrays as the pool makes them, on the transforms' alignment, and one element off it.
std::vector<buff<complexFloat>> layouts(std::size_t n) {
  // The last array is made one element longer, so that a slice starting at element 1 still holds n
  // elements.
  return {buff<complexFloat>(n), vc::fftArray(n), buff<complexFloat>::slice(vc::fftArray(n + 1), 1, n)};
}

TEST(fft, complexTransformsMatchFftwInBothDirections) {
  // 8192 and 32768 are the sizes a single-precision logarithm would plan one order too small;
  // 1 and 2^18 run on KissFFT, the others on av_tx.
  for (int n : {1, 2, 4, 8, 64, 512, 1024, 2048, 4096, 8192, 16384, 32768, 65536, 131072, 262144}) {
    SCOPED_TRACE(n);
    const auto x = randomComplex(static_cast<std::size_t>(n), static_cast<unsigned>(n));
    const auto forward = fftwComplex(x.data, n, FFTW_FORWARD);
    const auto inverse = fftwComplex(x.data, n, FFTW_BACKWARD);
    // Three layouts for the input and three for the output give nine pairs per size, covering
    // aligned and unaligned use on either side.
    for (const auto& in : layouts(static_cast<std::size_t>(n)))
      for (const auto& out : layouts(static_cast<std::size_t>(n))) {
        // Copies from x into in. It is renewed for each output layout, so damage done in one round
        // cannot carry over into the next.
        x.copy(in);
        // An empty result means the transform refused and wrote nothing, so comparing the output
        // would be pointless.
        ASSERT_FALSE(vc::fftForward(in, out).empty());
        EXPECT_LT(relativeError(out.data, forward), 1e-5);
        ASSERT_FALSE(vc::fftInverse(in, out).empty());
        EXPECT_LT(relativeError(out.data, inverse), 1e-5);
        EXPECT_TRUE(std::equal(x.begin(), x.end(), in.begin())) << "the input is left as it was";
      }
  }
}

TEST(fft, transformsInPlace) {
  // One size for each library behind the transforms: 1024 runs on av_tx, 262144 on KissFFT.
  for (int n : {1024, 262144}) {
    SCOPED_TRACE(n);
    for (const auto& in : layouts(static_cast<std::size_t>(n))) {
      const auto original = randomComplex(static_cast<std::size_t>(n), 7);
      original.copy(in);
      // The reference has to be computed first, as the next call overwrites the input.
      const auto want = fftwComplex(in.data, n, FFTW_FORWARD);
      // The result must be the caller's own storage and not a new array.
      EXPECT_EQ(vc::fftForward(in, in).data, in.data);
      EXPECT_LT(relativeError(in.data, want), 1e-5);
      // Forward then inverse multiplies by the size: neither direction scales.
      vc::fftInverse(in, in);
      const float size = static_cast<float>(n);
      for (int i = 0; i < n; ++i) ASSERT_NEAR(std::abs(in[i] / size - original[i]), 0.0, 1e-5);
    }
  }
}

TEST(fft, sizeThatIsNotAPowerOfTwoTransformsItsLargestPowerOfTwoPrefix) {
  const auto in = randomComplex(1000, 3);
  // The fill value marks untouched elements: only the first 512 of the 1000 may change, 512 being
  // the largest power of two that fits.
  buff<complexFloat> out(1000, complexFloat(9.0f, 9.0f));
  ASSERT_FALSE(vc::fftForward(in, out).empty());
  EXPECT_LT(relativeError(out.data, fftwComplex(in.data, 512, FFTW_FORWARD)), 1e-5);
  EXPECT_TRUE(std::all_of(out.begin() + 512, out.end(),
                          [](complexFloat v) { return v == complexFloat(9.0f, 9.0f); }));
  auto& cache = vc::fftPlanCache::thisThread();
  EXPECT_EQ(cache.complex(1000)->size(), 512);
  // Comparing the pointers shows that 1023 was rounded down before the lookup, so it finds the
  // plan for 512 and does not make its own.
  EXPECT_EQ(cache.complex(1023), cache.complex(512)) << "sizes that share a transform share a plan";
  EXPECT_EQ(cache.complex(1024)->size(), 1024);
}

TEST(fft, refusesAnOutputTooSmallWithoutWritingIt) {
  const auto in = randomComplex(1024, 5);
  // One element short of what 1024 points need. The fill value shows that the refusal comes before
  // any write, not after a partial result.
  buff<complexFloat> out(1023, complexFloat(5.0f, -5.0f));
  EXPECT_TRUE(vc::fftForward(in, out).empty());
  EXPECT_TRUE(vc::fftInverse(in, out).empty());
  EXPECT_TRUE(std::all_of(out.begin(), out.end(),
                          [](complexFloat v) { return v == complexFloat(5.0f, -5.0f); }));
  buff<float> real(64, 1.0f);
  // 64 real samples give 32 packed bins, so 31 is again one too few.
  buff<complexFloat> half(31, complexFloat(5.0f, -5.0f));
  EXPECT_TRUE(vc::forwardRealFft(real, half).empty());
  EXPECT_TRUE(std::all_of(half.begin(), half.end(),
                          [](complexFloat v) { return v == complexFloat(5.0f, -5.0f); }));
  // An empty input is refused too, even though the output has room.
  EXPECT_TRUE(vc::fftForward(buff<complexFloat>(), out).empty());
  auto& cache = vc::fftPlanCache::thisThread();
  // Sizes that cannot be planned give a null pointer: zero, negative, and 2^28, which is beyond
  // the largest size accepted. Callers have to check before using the plan.
  EXPECT_EQ(cache.complex(0), nullptr);
  EXPECT_EQ(cache.complex(-4), nullptr);
  EXPECT_EQ(cache.complex(std::int64_t(1) << 28), nullptr);
  EXPECT_EQ(cache.real(0), nullptr);
}

TEST(fft, workedExamples) {
  buff<complexFloat> impulse(4, complexFloat(0, 0));
  impulse[0] = complexFloat(1, 0);
  const auto ones = vc::fftForwardNew(impulse);
  for (auto v : ones) EXPECT_EQ(v, complexFloat(1, 0));
  // All four ones add up at index 0 and cancel elsewhere, giving 4, 0, 0, 0. The factor 4 is the
  // size, since the inverse does not divide by it.
  const auto back = vc::fftInverseNew(ones);
  EXPECT_EQ(back[0], complexFloat(4, 0));
  for (int i = 1; i < 4; ++i) EXPECT_EQ(back[i], complexFloat(0, 0));

  buff<float> flat(4, 1.0f);
  // Four real samples fill only two bins, so the last two elements must keep their 7s.
  buff<complexFloat> out(4, complexFloat(7, 7));
  vc::forwardRealFft(flat, out);
  // The real part is the DC sum 1 + 1 + 1 + 1 = 4 and the imaginary part the Nyquist sum 1 - 1 + 1
  // - 1 = 0.
  EXPECT_EQ(out[0], complexFloat(4, 0));
  EXPECT_EQ(out[1], complexFloat(0, 0));
  EXPECT_EQ(out[2], complexFloat(7, 7)) << "elements from N on are not written";

  buff<float> alternating(4);
  // One cycle of a cosine over four samples. DC and Nyquist both sum to 0, and bin 1 gets 1 from
  // the first sample and (-1)(-1) = 1 from the third, so 2.
  alternating[0] = 1, alternating[1] = 0, alternating[2] = -1, alternating[3] = 0;
  vc::forwardRealFft(alternating, out);
  EXPECT_NEAR(std::abs(out[0] - complexFloat(0, 0)), 0, 1e-7);
  EXPECT_NEAR(std::abs(out[1] - complexFloat(2, 0)), 0, 1e-6);
}

TEST(fft, realTransformMatchesFftwForEvenAndOddSizes) {
  // 1920 and 3750 have factors 3 and 5, as the FT8/FT4 windows; 896, 1920, 2304 and 2560 are 7,
  // 15, 9 and 5 times a power of two (av_tx), 1000 and 3750 are not (KissFFT); an odd size drops
  // its last sample.
  for (int n : {2, 6, 64, 896, 1000, 1920, 2048, 2304, 2560, 3750, 4097}) {
    SCOPED_TRACE(n);
    std::mt19937 rng(static_cast<unsigned>(n));
    std::uniform_real_distribution<float> u(-1.0f, 1.0f);
    // The input also one float off the pool's alignment.
    for (std::uint64_t offset : {0u, 1u}) {
      // The array is longer by the offset, so the slice keeps all n samples when it starts one
      // float in.
      buff<float> in = buff<float>::slice(buff<float>(static_cast<std::size_t>(n) + offset), offset,
                                          static_cast<std::size_t>(n));
      for (auto& v : in) v = u(rng);
      // For n = 4097 this gives 4096 samples and 2048 bins; the last sample takes no part in the
      // reference.
      const int even = n / 2 * 2, half = n / 2;
      std::vector<float> src(in.data, in.data + even);
      // FFTW returns half + 1 bins with DC and Nyquist apart, one more than the packed form has
      // room for.
      std::vector<complexFloat> want(static_cast<std::size_t>(half + 1));
      fftwf_plan p = fftwf_plan_dft_r2c_1d(
          even, src.data(), reinterpret_cast<fftwf_complex*>(want.data()), FFTW_ESTIMATE);
      fftwf_execute(p);
      fftwf_destroy_plan(p);
      const auto got = vc::realFft(in);
      // The returned array counts n elements, though only the first half of them hold bins and are
      // compared below.
      ASSERT_EQ(got.count, static_cast<std::size_t>(n));
      // Element 0 packs the DC and Nyquist bins, both real.
      std::vector<complexFloat> packed(want.begin(), want.begin() + half);
      // Nothing is lost by packing: both bins of a real signal have a zero imaginary part, so
      // Nyquist's real part can take DC's imaginary place.
      packed[0] = complexFloat(want[0].real(), want[static_cast<std::size_t>(half)].real());
      EXPECT_LT(relativeError(got.data, packed), 1e-5);
      EXPECT_TRUE(std::equal(src.begin(), src.end(), in.begin())) << "the input is left as it was";
    }
  }
}

TEST(fft, realTransformIntoItsOwnStorage) {
  // The front end may hand the same storage as input and output (av_tx and KissFFT sizes).
  for (std::size_t n : {1024u, 1000u}) {
    buff<float> in(n);
    std::mt19937 rng(11);
    std::uniform_real_distribution<float> u(-1.0f, 1.0f);
    for (auto& v : in) v = u(rng);
    // Taken into separate storage before the in-place call destroys the input.
    const auto want = vc::realFft(in);
    buff<complexFloat> alias;
    // The alias shares ownership of the float array without copying it, so the storage lives as
    // long as either handle does.
    alias.array =
        boost::shared_ptr<complexFloat[]>(in.array, reinterpret_cast<complexFloat*>(in.data));
    alias.data = reinterpret_cast<complexFloat*>(in.data);
    // n / 2 complex values fill exactly the bytes of n floats: 1000 floats hold 500 bins.
    alias.count = n / 2;
    vc::forwardRealFft(in, alias);
    // The overlap must not change a single bit, hence exact comparison and no tolerance.
    for (std::size_t k = 0; k < n / 2; ++k) EXPECT_EQ(alias[k], want[k]) << n << " " << k;
  }
}

TEST(fft, plansAreKeptPerThread) {
  auto& cache = vc::fftPlanCache::thisThread();
  const auto here = cache.complex(2048);
  EXPECT_EQ(cache.complex(2048), here) << "repeated use on one thread reuses the plan";
  const auto realHere = cache.real(960);
  EXPECT_EQ(cache.real(960), realHere);
  // Holding the other thread's plans past its end keeps their memory from being reused, so
  // different pointers really mean different plans.
  std::shared_ptr<vc::complexFftPlan> there;
  std::shared_ptr<vc::realFftPlan> realThere;
  std::thread([&] {
    there = vc::fftPlanCache::thisThread().complex(2048);
    realThere = vc::fftPlanCache::thisThread().real(960);
  }).join();
  EXPECT_NE(there, here) << "another thread plans the size again";
  EXPECT_NE(realThere, realHere);
}

TEST(fft, heldPlanFollowsTheThreadItRunsOn) {
  vc::heldComplexPlan held(1024);
  vc::complexFftPlan* here = held.get();
  EXPECT_EQ(here, vc::fftPlanCache::thisThread().complex(1024).get());
  vc::complexFftPlan* there = nullptr;
  // The same held object is asked from another thread and must switch to that thread's plan; join
  // makes the write to there visible here.
  std::thread([&] { there = held.get(); }).join();
  EXPECT_NE(there, here);
  EXPECT_EQ(held.get(), here) << "back on this thread, this thread's plan again";
  // A size without a plan yields null here as well, not a failure in the constructor.
  EXPECT_EQ(vc::heldComplexPlan(0).get(), nullptr);
}

TEST(fft, cacheDropsTheLeastRecentlyUsedPlanButAHeldPlanStaysValid) {
  auto& cache = vc::fftPlanCache::thisThread();
  // Real plans are looked up by bin count, half the number of samples: this one for 1000
  // transforms the 2000 samples used below.
  const auto held = cache.real(1000);
  const auto kept = cache.real(1001);
  // Twice as many new sizes as the cache holds, so any plan not asked for again is certain to be
  // pushed out.
  for (std::int64_t n = 2000; n < 2000 + 2 * std::int64_t(vc::fftPlanCache::maxPlans); ++n) {
    cache.real(n);
    cache.real(1001);  // used all along, never the oldest
  }
  EXPECT_EQ(cache.realPlans(), vc::fftPlanCache::maxPlans);
  EXPECT_EQ(cache.real(1001), kept);
  // The old plan is still alive through held, so the new one cannot sit at the same address and
  // the comparison is sound.
  EXPECT_NE(cache.real(1000), held) << "dropped from the cache and planned again";
  // The caller's reference keeps the dropped plan working.
  buff<float> in(2000);
  std::mt19937 rng(8);
  std::uniform_real_distribution<float> u(-1.0f, 1.0f);
  for (auto& v : in) v = u(rng);
  std::vector<complexFloat> byHeld(1000);
  // The plan works on raw pointers and checks no lengths from them: it reads 2000 floats and
  // writes 1000 bins.
  held->forward(in.data, byHeld.data());
  const auto fresh = vc::realFft(in);
  for (std::size_t k = 0; k < 1000; ++k) EXPECT_EQ(byHeld[k], fresh[k]) << k;
}

TEST(fft, cacheKeepsItsPointsWithinTheBoundButAlwaysTheNewestPlan) {
  auto& cache = vc::fftPlanCache::thisThread();
  // A plan of this size uses up the whole allowance by itself, so no other can stay beside it.
  const std::int64_t big = vc::fftPlanCache::maxPoints;
  const auto first = cache.complex(big / 2);
  const auto second = cache.complex(big);
  // Half the bound plus the bound is one and a half times what is allowed, so the older plan goes.
  // The count is 1 whatever earlier tests left behind, as their plans have to go too.
  EXPECT_EQ(cache.complexPlans(), 1u) << "the two together exceed the bound";
  EXPECT_EQ(cache.complex(big), second);
  // first still holds the dropped plan, so a differing pointer proves that the size was planned
  // anew.
  EXPECT_NE(cache.complex(big / 2), first);
}

}  // namespace
