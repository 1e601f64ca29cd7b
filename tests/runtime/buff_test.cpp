/*
 * Pins down how a counted sample buffer owns and shares its storage. Copies, slices and array
 * handles each hold a reference to one block, which the tests follow through use_count, while data
 * and count describe the part that is seen. Range errors are not thrown: the call prints a message
 * on stdout and leaves an empty slice or an untouched destination, so the tests capture stdout
 * around such calls.
 */
#include "runtime/buff.h"

#include <cstdint>
#include <string>

#include <gtest/gtest.h>

#include "runtime/arrayHandle.h"

namespace vc {
namespace {

// Element i holds the value i, so a value read through a slice or a copy tells which source
// element it came from.
template <class T>
buff<T> ramp(std::uint64_t n) {
  buff<T> b(n);
  for (std::uint64_t i = 0; i < n; ++i) b[i] = T(static_cast<float>(i));
  return b;
}

TEST(buff, countZeroHasNoStorage) {
  buff<float> b(0);
  EXPECT_EQ(b.count, 0u);
  EXPECT_EQ(b.data, nullptr);
  EXPECT_FALSE(b.array);
  buff<complexFloat> e;
  EXPECT_EQ(e.data, nullptr);
  EXPECT_EQ(e.count, 0u);
  b.fill(1.0f);  // nothing to fill, nothing to touch
}

TEST(buff, elementsStartThirtyTwoBytesAfterASixtyFourByteBoundary) {
  // The shared-array control block (32 bytes) sits in front of the elements in one 64-byte
  // aligned block, so element data is 32-byte aligned for the vector loops.
  for (std::uint64_t n : {1u, 7u, 512u, 1024u}) {
    buff<complexFloat> b(n);
    EXPECT_EQ(reinterpret_cast<std::uintptr_t>(b.data) % 64, 32u) << n;
  }
}

TEST(buff, valueConstructorsFillEveryElement) {
  buff<float> f(5, 2.5f);
  for (float v : f) EXPECT_EQ(v, 2.5f);
  buff<complexFloat> c(9, complexFloat(1.0f, -2.0f));
  for (auto v : c) EXPECT_EQ(v, complexFloat(1.0f, -2.0f));
  f.fill(-1.0f);
  for (float v : f) EXPECT_EQ(v, -1.0f);
}

// The count goes from 1 to 2 with the copy and to 3 with the slice, and returns to 1 when the
// block ends. Nothing is copied, so s[0] and a[4] are the same float.
TEST(buff, copiesAndSlicesShareStorage) {
  auto a = ramp<float>(16);
  {
    buff<float> copy = a;
    EXPECT_EQ(copy.data, a.data);
    EXPECT_EQ(a.array.use_count(), 2);
    auto s = buff<float>::slice(a, 4, 8);
    EXPECT_EQ(a.array.use_count(), 3);
    EXPECT_EQ(s.data, a.data + 4);
    EXPECT_EQ(s.count, 8u);
    s[0] = 100.0f;
    EXPECT_EQ(a[4], 100.0f);
  }
  EXPECT_EQ(a.array.use_count(), 1);
}

TEST(buff, sliceOutlivesItsSource) {
  buff<complexFloat> s;
  {
    auto a = ramp<complexFloat>(64);
    s = buff<complexFloat>::slice(a, 60, 4);
  }
  // The slice's reference keeps the storage alive (the pool-bypass build lets ASan check this).
  EXPECT_EQ(s[3], complexFloat(63.0f));
  // Lets go of the storage as well as clearing the view, which leaves the buffer like one made
  // with no arguments.
  clearBuff(s);
  EXPECT_EQ(s.count, 0u);
  EXPECT_EQ(s.data, nullptr);
  EXPECT_FALSE(s.array);
}

struct sliceCase {
  std::uint64_t sourceCount, offset, count;
  bool ok;
};

// An empty slice at the very end is allowed (offset 10, count 0 of 10), but offset 11 is refused
// even with count 0. In the last case 5 + (2^64 - 3) wraps to 2, which a plain comparison of the
// sum with 10 would accept.
TEST(buff, sliceChecksItsRangeAndReportsTheMismatch) {
  const sliceCase cases[] = {
      {10, 0, 10, true}, {10, 7, 3, true},  {10, 10, 0, true},
      {10, 7, 4, false}, {10, 0, 11, false}, {10, 11, 0, false},
      // offset + count wraps around 64 bits: must be refused, not taken as a small sum
      {10, 5, UINT64_MAX - 2, false},
  };
  for (const auto& c : cases) {
    auto f = ramp<float>(c.sourceCount);
    auto z = ramp<complexFloat>(c.sourceCount);
    testing::internal::CaptureStdout();
    auto fs = buff<float>::slice(f, c.offset, c.count);
    auto zs = slice(z, c.offset, c.count);
    std::string out = testing::internal::GetCapturedStdout();
    if (c.ok) {
      EXPECT_EQ(out, "");
      EXPECT_EQ(fs.count, c.count);
      EXPECT_EQ(fs.data, f.data + c.offset);
      EXPECT_EQ(zs.data, z.data + c.offset);
    } else {
      // The message gives offset, count, source count and then the element size in bytes, 4 for
      // float and 8 for complex. For offset 7 and count 4 the float slice prints " buff slice
      // error 7  4  10 4". The float slice is taken first, so its message comes first.
      std::string mid = std::to_string(c.offset) + "  " + std::to_string(c.count) + "  " +
                        std::to_string(c.sourceCount) + " ";
      EXPECT_EQ(out, " buff slice error " + mid + "4" + " buff slice error " + mid + "8");
      EXPECT_EQ(fs.count, 0u);
      EXPECT_EQ(fs.data, nullptr);
      EXPECT_FALSE(fs.array);
      EXPECT_EQ(zs.count, 0u);
      EXPECT_EQ(zs.data, nullptr);
    }
  }
}

// The source's count decides how much is copied: the 7-element destination keeps its own value
// from element 5 on.
TEST(buff, copyFillsTheStartOfALongEnoughDestination) {
  auto src = ramp<complexFloat>(5);
  buff<complexFloat> exact(5, complexFloat(-1.0f));
  buff<complexFloat> longer(7, complexFloat(-1.0f));
  testing::internal::CaptureStdout();
  src.copy(exact);
  src.copy(longer);
  EXPECT_EQ(testing::internal::GetCapturedStdout(), "");
  for (int i = 0; i < 5; ++i) {
    EXPECT_EQ(exact[i], complexFloat(float(i)));
    EXPECT_EQ(longer[i], complexFloat(float(i)));
  }
  EXPECT_EQ(longer[5], complexFloat(-1.0f));
}

// Refused as a whole, not cut to fit: even the four elements that have room stay at -1.
TEST(buff, copyIntoAShorterDestinationIsRefusedWithTheCounts) {
  auto src = ramp<complexFloat>(5);
  buff<complexFloat> shorter(4, complexFloat(-1.0f));
  testing::internal::CaptureStdout();
  src.copy(shorter);
  EXPECT_EQ(testing::internal::GetCapturedStdout(), " buff copy error5 > 4");
  for (auto v : shorter) EXPECT_EQ(v, complexFloat(-1.0f));
}

// The arguments are source start, count, destination and destination start. Source elements 2 to 4
// land in 3 to 5, and 3 + 3 just equals the 6 available.
TEST(buff, copyToChecksTheDestinationRange) {
  auto src = ramp<complexFloat>(8);
  buff<complexFloat> dst(6, complexFloat(-1.0f));
  testing::internal::CaptureStdout();
  src.copyTo(2, 3, dst, 3);  // ends exactly at the destination's end
  EXPECT_EQ(testing::internal::GetCapturedStdout(), "");
  EXPECT_EQ(dst[2], complexFloat(-1.0f));
  EXPECT_EQ(dst[3], complexFloat(2.0f));
  EXPECT_EQ(dst[5], complexFloat(4.0f));

  buff<complexFloat> untouched(6, complexFloat(-1.0f));
  testing::internal::CaptureStdout();
  // 3 + 4 is 7, one more than the 6 elements there. In the next call UINT64_MAX + 1 wraps to 0, so
  // the check has to hold without trusting the sum.
  src.copyTo(0, 4, untouched, 3);
  src.copyTo(0, 1, untouched, UINT64_MAX);  // wrapping sum must not pass the check
  EXPECT_EQ(testing::internal::GetCapturedStdout(), "buff copyTo error buff copyTo error ");
  for (auto v : untouched) EXPECT_EQ(v, complexFloat(-1.0f));
}

// A handle is one more owner of the samples: a, s and h make 3, and the buffer made back from the
// handle makes 4. Deleting the handle drops only its own reference, so back can still be read,
// while h must not be used again.
TEST(arrayHandle, headerSharesTheSamplesAndDropsItsReferenceOnDelete) {
  auto a = ramp<complexFloat>(10);
  auto s = buff<complexFloat>::slice(a, 2, 5);
  arrayHandle* h = newArrayHandle(s);
  EXPECT_EQ(sizeof(*h), 32u);
  EXPECT_EQ(h->data, s.data);
  EXPECT_EQ(h->count, 5u);
  EXPECT_EQ(a.array.use_count(), 3);
  auto back = buffFromHandle<complexFloat>(*h);
  EXPECT_EQ(back.data, s.data);
  EXPECT_EQ(back.array.get(), a.array.get());
  EXPECT_EQ(a.array.use_count(), 4);
  deleteBuff(h);
  EXPECT_EQ(a.array.use_count(), 3);
  EXPECT_EQ(back[0], complexFloat(2.0f));

  // An empty buffer still gives a real handle, with null data and count 0, and it has to be
  // deleted like the others.
  arrayHandle* empty = newArrayHandle(buff<float>());
  EXPECT_EQ(empty->data, nullptr);
  EXPECT_EQ(empty->count, 0u);
  deleteBuff(empty);
}

}  // namespace
}  // namespace vc
