// The FFT exports called with many distinct sizes, as a careless front end might: the calling
// thread's plans stay within the cache bound instead of growing with every size.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>

#include "chain/fft.h"
#include "runtime/arrayHandle.h"

extern "C" {
vc::arrayHandle* complexArray_create(int32_t n);
vc::arrayHandle* floatArray_create(int32_t n);
void complexArray_delete(vc::arrayHandle* h);
void floatArray_delete(vc::arrayHandle* h);
void* complexArray_data(vc::arrayHandle* h);
void* floatArray_data(vc::arrayHandle* h);
void fft_Fwd(vc::arrayHandle* in, vc::arrayHandle* out);
void fft_Rev(vc::arrayHandle* in, vc::arrayHandle* out);
void fft_FwdR(vc::arrayHandle* in, vc::arrayHandle* out);
}

namespace {

TEST(fftPlanBound, complexSizesNearOnePowerOfTwoShareOnePlan) {
  const std::int64_t before = vc::liveFftPlans();
  // 1024 sizes from 65536 up: each used to keep a full plan of its own.
  vc::arrayHandle* out = complexArray_create(65536 + 1024);
  for (int32_t n = 65536; n < 65536 + 1024; ++n) {
    vc::arrayHandle* in = complexArray_create(n);
    std::fill_n(static_cast<vc::complexFloat*>(complexArray_data(in)), n, vc::complexFloat(1, 0));
    fft_Fwd(in, out);
    fft_Rev(in, out);
    complexArray_delete(in);
  }
  complexArray_delete(out);
  EXPECT_EQ(vc::liveFftPlans() - before, 1);
  EXPECT_EQ(vc::fftPlanCache::thisThread().complexPlans(), 1u);
}

TEST(fftPlanBound, distinctSizesKeepTheLivePlansBounded) {
  const std::int64_t before = vc::liveFftPlans();
  std::int64_t most = 0;
  vc::arrayHandle* out = complexArray_create(1 << 18);
  // Every real size is a plan of its own.
  for (int32_t n = 2000; n < 2600; ++n) {
    vc::arrayHandle* in = floatArray_create(2 * n);
    std::fill_n(static_cast<float*>(floatArray_data(in)), 2 * n, 1.0f);
    fft_FwdR(in, out);
    floatArray_delete(in);
    most = std::max(most, vc::liveFftPlans() - before);
  }
  // More powers of two than the cache keeps.
  for (int order = 1; order <= 18; ++order) {
    vc::arrayHandle* in = complexArray_create(1 << order);
    std::fill_n(static_cast<vc::complexFloat*>(complexArray_data(in)), 1 << order,
                vc::complexFloat(1, 0));
    fft_Fwd(in, out);
    complexArray_delete(in);
    most = std::max(most, vc::liveFftPlans() - before);
  }
  complexArray_delete(out);
  EXPECT_LE(most, 2 * std::int64_t(vc::fftPlanCache::maxPlans));
  EXPECT_EQ(vc::fftPlanCache::thisThread().realPlans(), vc::fftPlanCache::maxPlans);
  EXPECT_EQ(vc::fftPlanCache::thisThread().complexPlans(), vc::fftPlanCache::maxPlans);
}

}  // namespace
