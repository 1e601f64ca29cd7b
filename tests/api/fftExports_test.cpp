// fft_Fwd, fft_Rev and fft_FwdR through the built libraries, as a front end calls them, checked
// against FFTW3.
#include <fftw3.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <complex>
#include <cstdint>
#include <random>
#include <vector>

#include "harness/frontend.h"

namespace {

using cf = std::complex<float>;

// Looks up every export once by name. The pointers belong to the build that lib loaded, so each
// test makes its own set. Array handles are plain void pointers, so the compiler cannot catch a
// handle of the wrong kind; the last test relies on that.
struct arrays {
  explicit arrays(const vc::test::Library& lib)
      : complexCreate(lib.sym<void*(int32_t)>("complexArray_create")),
        floatCreate(lib.sym<void*(int32_t)>("floatArray_create")),
        complexData(lib.sym<cf*(void*)>("complexArray_data")),
        floatData(lib.sym<float*(void*)>("floatArray_data")),
        complexDelete(lib.sym<void(void*)>("complexArray_delete")),
        floatDelete(lib.sym<void(void*)>("floatArray_delete")),
        fwd(lib.sym<void(void*, void*)>("fft_Fwd")),
        rev(lib.sym<void(void*, void*)>("fft_Rev")),
        fwdR(lib.sym<void(void*, void*)>("fft_FwdR")) {}
  void* (*complexCreate)(int32_t);
  void* (*floatCreate)(int32_t);
  cf* (*complexData)(void*);
  float* (*floatData)(void*);
  void (*complexDelete)(void*);
  void (*floatDelete)(void*);
  void (*fwd)(void*, void*);
  void (*rev)(void*, void*);
  void (*fwdR)(void*, void*);
};

// The reference result. FFTW scales neither direction, so a forward and then a backward transform
// gives n times the input, and fft_Rev is held to that unscaled result too. The input is copied
// because the plan takes non-const pointers.
std::vector<cf> fftw(const std::vector<cf>& in, int sign) {
  std::vector<cf> src(in), dst(in.size());
  fftwf_plan p =
      fftwf_plan_dft_1d(static_cast<int>(in.size()), reinterpret_cast<fftwf_complex*>(src.data()),
                        reinterpret_cast<fftwf_complex*>(dst.data()), sign, FFTW_ESTIMATE);
  fftwf_execute(p);
  fftwf_destroy_plan(p);
  return dst;
}

// The parameter is the path of one built library, which each test loads afresh.
class fftExports : public testing::TestWithParam<const char*> {};

TEST_P(fftExports, complexTransformsMatchFftwInAllThreeBuilds) {
  vc::test::Library lib(GetParam());
  arrays a(lib);
  for (int n : {8, 1024, 8192}) {
    SCOPED_TRACE(n);
    // Seeded with the size, so a failure repeats with the same input.
    std::mt19937 rng(static_cast<unsigned>(n));
    std::uniform_real_distribution<float> u(-1, 1);
    std::vector<cf> x(static_cast<std::size_t>(n));
    for (auto& v : x) v = cf(u(rng), u(rng));
    void* in = a.complexCreate(n);
    void* out = a.complexCreate(n);
    std::copy(x.begin(), x.end(), a.complexData(in));
    // Both directions read the same input array while the reference is computed from x, so a
    // forward transform that altered its input would make the backward comparison fail.
    for (int sign : {FFTW_FORWARD, FFTW_BACKWARD}) {
      (sign == FFTW_FORWARD ? a.fwd : a.rev)(in, out);
      const auto want = fftw(x, sign);
      double err = 0;
      for (int i = 0; i < n; ++i)
        err = std::max(err, static_cast<double>(std::abs(a.complexData(out)[i] -
                                                         want[static_cast<std::size_t>(i)])));
      // The bins of random input grow with the square root of n, and so does the allowed error:
      // about 1.1e-4 for 8 points, 1.28e-3 for 1024 and 3.6e-3 for 8192.
      EXPECT_LT(err, 1e-5 * std::sqrt(n) * 4);
    }
    // In place: the same header as input and output.
    a.fwd(in, in);
    const auto want = fftw(x, FFTW_FORWARD);
    for (int i = 0; i < n; ++i)
      EXPECT_LT(std::abs(a.complexData(in)[i] - want[static_cast<std::size_t>(i)]), 1e-3);
    a.complexDelete(in);
    a.complexDelete(out);
  }
}

TEST_P(fftExports, realTransformPacksTheNyquistBinIntoElementZero) {
  vc::test::Library lib(GetParam());
  arrays a(lib);
  const int n = 1920;
  std::vector<float> x(n);
  std::mt19937 rng(3);
  std::uniform_real_distribution<float> u(-1, 1);
  for (auto& v : x) v = u(rng);
  void* in = a.floatCreate(n);
  // 1920 real values have 961 distinct bins, 0 to 960, but the output holds 960. Bins 0 and 960
  // are purely real for real input, so the real part of bin 960 fits in the imaginary part of
  // element 0.
  void* out = a.complexCreate(n / 2);
  std::copy(x.begin(), x.end(), a.floatData(in));
  a.fwdR(in, out);
  // FFTW keeps the last bin in an element of its own, hence one more than the library's output.
  std::vector<cf> want(n / 2 + 1);
  fftwf_plan p = fftwf_plan_dft_r2c_1d(n, x.data(), reinterpret_cast<fftwf_complex*>(want.data()),
                                       FFTW_ESTIMATE);
  fftwf_execute(p);
  fftwf_destroy_plan(p);
  const cf* got = a.complexData(out);
  EXPECT_NEAR(got[0].real(), want[0].real(), 1e-3);
  EXPECT_NEAR(got[0].imag(), want[n / 2].real(), 1e-3);
  for (int k = 1; k < n / 2; ++k)
    EXPECT_LT(std::abs(got[k] - want[static_cast<std::size_t>(k)]), 1e-3) << k;
  a.floatDelete(in);
  a.complexDelete(out);
}

TEST_P(fftExports, refusesNullHeadersAndOutputsTooSmall) {
  vc::test::Library lib(GetParam());
  arrays a(lib);
  void* in = a.complexCreate(64);
  // One element short of the 64 needed. The fill of (5, 5) shows whether a refused call wrote even
  // part of a result.
  void* small = a.complexCreate(63);
  std::fill_n(a.complexData(in), 64, cf(1, 0));
  std::fill_n(a.complexData(small), 63, cf(5, 5));
  a.fwd(in, small);
  a.rev(in, small);
  EXPECT_TRUE(std::all_of(a.complexData(small), a.complexData(small) + 63,
                          [](cf v) { return v == cf(5, 5); }));
  // 128 real values need 64 complex outputs, so the same array is again one short.
  void* real = a.floatCreate(128);
  std::fill_n(a.floatData(real), 128, 1.0f);
  a.fwdR(real, small);
  EXPECT_TRUE(std::all_of(a.complexData(small), a.complexData(small) + 63,
                          [](cf v) { return v == cf(5, 5); }));
  a.fwd(nullptr, in);
  a.fwd(in, nullptr);
  a.rev(nullptr, nullptr);
  a.fwdR(nullptr, in);
  // Empty arrays from a create of 0 transform nothing.
  void* empty = a.complexCreate(0);
  a.fwd(empty, in);
  void* emptyReal = a.floatCreate(0);
  a.fwdR(emptyReal, in);
  // The array was the output of several refused calls and must still hold its ones. A forward
  // transform of 64 ones would have put 64 here.
  EXPECT_EQ(a.complexData(in)[0], cf(1, 0));
  a.complexDelete(empty);
  a.floatDelete(emptyReal);
  a.complexDelete(in);
  a.complexDelete(small);
  a.floatDelete(real);
}

TEST_P(fftExports, refusesHeadersOfAnotherKindAndDeletedOnes) {
  vc::test::Library lib(GetParam());
  arrays a(lib);
  const auto doubleCreate = lib.sym<void*(int32_t)>("doubleArray_create");
  const auto doubleDelete = lib.sym<void(void*)>("doubleArray_delete");
  void* complexIn = a.complexCreate(64);
  std::fill_n(a.complexData(complexIn), 64, cf(1, 0));
  void* realIn = a.floatCreate(128);
  std::fill_n(a.floatData(realIn), 128, 1.0f);
  // Taken for complex outputs these would be written past their ends: 64 complex values into
  // 64 floats or doubles' worth of 32 or 64 complex ones.
  void* floatOut = a.floatCreate(64);
  // 32 doubles take as many bytes as 64 floats, so the fill and the check below can view this
  // array as 64 floats.
  void* doubleOut = doubleCreate(32);
  // This handle is only passed to the transforms, never filled or read back, because its array is
  // already deleted.
  void* deletedOut = a.complexCreate(64);
  a.complexDelete(deletedOut);
  void* complexOut = a.complexCreate(64);
  for (void* out : {floatOut, doubleOut, complexOut})
    std::fill_n(a.floatData(out), 64, 7.0f);
  const auto untouched = [&](void* out) {
    return std::all_of(a.floatData(out), a.floatData(out) + 64, [](float v) { return v == 7.0f; });
  };
  for (void* out : {floatOut, doubleOut, deletedOut}) {
    a.fwd(complexIn, out);
    a.rev(complexIn, out);
    a.fwdR(realIn, out);
  }
  // Inputs of another kind or deleted leave a good output unwritten.
  void* deletedIn = a.complexCreate(64);
  a.complexDelete(deletedIn);
  for (void* in : {realIn, doubleOut, deletedIn}) {
    a.fwd(in, complexOut);
    a.rev(in, complexOut);
  }
  // Read as reals, the 64 elements of complexIn would need only 32 outputs, which complexOut has
  // room for, so the kind has to be the reason for refusal.
  for (void* in : {complexIn, doubleOut, deletedIn}) a.fwdR(in, complexOut);
  EXPECT_TRUE(untouched(floatOut));
  EXPECT_TRUE(untouched(doubleOut));
  EXPECT_TRUE(untouched(complexOut));
  a.complexDelete(complexIn);
  a.floatDelete(realIn);
  a.floatDelete(floatOut);
  doubleDelete(doubleOut);
  a.complexDelete(complexOut);
}

// Runs the four tests above once for each build, twelve cases in all.
INSTANTIATE_TEST_SUITE_P(builds, fftExports,
                         testing::Values(VESTACORE_LIB, VESTACORE_AVX_LIB, VESTACORE_AVX2_LIB));

}  // namespace
