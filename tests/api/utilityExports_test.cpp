// The utility exports as a front end calls them: through dlopen, on the caller's thread, in all
// three builds of the library.
#include <complex>
#include <cstdint>
#include <cstring>
#include <random>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "harness/frontend.h"

namespace {

using handle = void*;

// Loads one build of the library and resolves the array, memory and checksum exports into typed
// function pointers, which the cases call directly. Each case runs once for each of the three
// builds, with the library path as the test parameter. Unlike calls that queue on an object's
// executor, these finish on the calling thread, so results are checked at once without any wait.
// The checksum is compared with fixed values and with a slow bit-by-bit division kept in this
// file.
struct utilityExports {
  explicit utilityExports(const char* path) : lib(path) {}
  // Must stay ahead of the pointers: members are initialised in the order they are declared, and
  // the initialisers below use it.
  vc::test::Library lib;
  handle (*floatCreate)(int32_t) = lib.sym<handle(int32_t)>("floatArray_create");
  handle (*doubleCreate)(int32_t) = lib.sym<handle(int32_t)>("doubleArray_create");
  handle (*complexCreate)(int32_t) = lib.sym<handle(int32_t)>("complexArray_create");
  void* (*floatData)(handle) = lib.sym<void*(handle)>("floatArray_data");
  void* (*doubleData)(handle) = lib.sym<void*(handle)>("doubleArray_data");
  void* (*complexData)(handle) = lib.sym<void*(handle)>("complexArray_data");
  int32_t (*floatSize)(handle) = lib.sym<int32_t(handle)>("floatArray_size");
  int32_t (*doubleSize)(handle) = lib.sym<int32_t(handle)>("doubleArray_size");
  int32_t (*complexSize)(handle) = lib.sym<int32_t(handle)>("complexArray_size");
  void (*floatDelete)(handle) = lib.sym<void(handle)>("floatArray_delete");
  void (*doubleDelete)(handle) = lib.sym<void(handle)>("doubleArray_delete");
  void (*complexDelete)(handle) = lib.sym<void(handle)>("complexArray_delete");
  void* (*memMalloc)(int32_t) = lib.sym<void*(int32_t)>("mem_malloc");
  void (*memFree)(void*) = lib.sym<void(void*)>("mem_free");
  int32_t (*memMemcpy)(void*, const void*, int32_t) = lib.sym<int32_t(void*, const void*, int32_t)>("mem_memcpy");
  uint16_t (*crc12)(const unsigned char*, int32_t) = lib.sym<uint16_t(const unsigned char*, int32_t)>("crc12");
  bool (*crc12Check)(const unsigned char*, int32_t) = lib.sym<bool(const unsigned char*, int32_t)>("crc12_check");
};

class utilityExportsTest : public testing::TestWithParam<const char*> {
 protected:
  utilityExports x{GetParam()};
};

INSTANTIATE_TEST_SUITE_P(builds, utilityExportsTest,
                         testing::Values(VESTACORE_LIB, VESTACORE_AVX_LIB, VESTACORE_AVX2_LIB),
                         [](const auto& info) {
                           // The name depends on the position in the list above, so the two have
                           // to be kept in the same order.
                           return std::string(info.index == 0 ? "baseline" : info.index == 1 ? "avx" : "avx2");
                         });

// Remainder of the message polynomial modulo x^12 + x^11 + x^10 + x^2 + x, one bit at a time:
// the long division itself, with nothing appended.
uint16_t crcByLongDivision(const std::vector<unsigned char>& m) {
  // Holds the remainder so far, below 0x1000 between steps.
  unsigned r = 0;
  for (unsigned char byte : m)
    for (int bit = 7; bit >= 0; --bit) {
      r = (r << 1) | ((byte >> bit) & 1u);
      // 0x1C06 has bits 12, 11, 10, 2 and 1 set, the polynomial itself. The bytes 0x10 0x00 reach
      // 0x1000 with the last bit, and the exclusive or leaves 0xC06.
      if (r & 0x1000u) r ^= 0x1C06u;
    }
  return static_cast<uint16_t>(r);
}

// Leaves out the terminating zero, which would otherwise be divided as part of the message.
std::vector<unsigned char> bytes(const char* s) { return {s, s + std::strlen(s)}; }

TEST_P(utilityExportsTest, arraysOfEveryKindHoldTheirElements) {
  struct kind {
    handle (*create)(int32_t);
    void* (*data)(handle);
    int32_t (*size)(handle);
    void (*del)(handle);
    // Size of one element in bytes; a complex element is 8, two floats.
    std::size_t elementBytes;
  };
  const kind kinds[] = {{x.floatCreate, x.floatData, x.floatSize, x.floatDelete, 4},
                        {x.doubleCreate, x.doubleData, x.doubleSize, x.doubleDelete, 8},
                        {x.complexCreate, x.complexData, x.complexSize, x.complexDelete, 8}};
  for (const auto& k : kinds)
    for (int32_t n : {1, 3, 512, 2048}) {
      handle h = k.create(n);
      ASSERT_NE(h, nullptr);
      EXPECT_EQ(k.size(h), n);
      auto* d = static_cast<unsigned char*>(k.data(h));
      ASSERT_NE(d, nullptr);
      // The data starts on a 32-byte boundary whatever the kind or the count.
      EXPECT_EQ(reinterpret_cast<std::uintptr_t>(d) % 32, 0u);
      std::memset(d, 0x5A, n * k.elementBytes);  // every element is writable
      // The last byte of the last element, so a block that was sized for fewer bytes per element
      // has a chance to show.
      EXPECT_EQ(d[n * k.elementBytes - 1], 0x5A);
      // the three data and size exports are one implementation: any kind's reads any header
      EXPECT_EQ(x.floatData(h), d);
      EXPECT_EQ(x.complexSize(h), n);
      k.del(h);
    }
}

TEST_P(utilityExportsTest, countsOfZeroOrLessGiveAnEmptyHeader) {
  for (auto create : {x.floatCreate, x.doubleCreate, x.complexCreate})
    for (int32_t n : {0, -1, -2147483647 - 1}) {
      handle h = create(n);
      // An empty array still has a header, distinct from null, and it has to be deleted like any
      // other.
      ASSERT_NE(h, nullptr) << n;
      EXPECT_EQ(x.floatSize(h), 0) << n;
      EXPECT_EQ(x.doubleData(h), nullptr) << n;
      x.floatDelete(h);
    }
}

TEST_P(utilityExportsTest, nullHeadersDoNothing) {
  x.floatDelete(nullptr);
  x.doubleDelete(nullptr);
  x.complexDelete(nullptr);
  EXPECT_EQ(x.floatData(nullptr), nullptr);
  EXPECT_EQ(x.complexData(nullptr), nullptr);
  EXPECT_EQ(x.doubleSize(nullptr), 0);
}

// A header is recognised by its address, not by its contents. The copy holds the same bytes as the
// live header and is refused all the same, and none of the refused calls may disturb the array
// that is really there.
TEST_P(utilityExportsTest, whatIsNoLiveHeaderIsRefusedAndTheRealOneStays) {
  handle real = x.floatCreate(16);
  auto* samples = static_cast<float*>(x.floatData(real));
  handle deleted = x.doubleCreate(16);
  x.doubleDelete(deleted);
  // An object handle, a deleted header, pointers into a live header, and a copy of its words at
  // an address of the front end's own.
  void* object = x.lib.sym<handle()>("asyncObject_create")();
  unsigned char copy[32];
  // Reads 32 bytes from the start of the header, so the header must be at least that large.
  std::memcpy(copy, real, sizeof copy);
  auto* inside = static_cast<unsigned char*>(real);
  // The offsets 8 and 1 give one address aligned like a pointer and one that is not.
  for (void* p : {object, deleted, static_cast<void*>(inside + 8), static_cast<void*>(inside + 1),
                  static_cast<void*>(copy)}) {
    EXPECT_EQ(x.floatData(p), nullptr);
    EXPECT_EQ(x.complexData(p), nullptr);
    EXPECT_EQ(x.doubleSize(p), 0);
    // Deleting through a false pointer must release nothing; the checks after the loop would find
    // the real array gone.
    x.floatDelete(p);
    x.complexDelete(p);
  }
  EXPECT_EQ(x.floatData(real), samples);
  EXPECT_EQ(x.doubleSize(real), 16);
  // Deleted through another kind's export than the one that created it, which works because the
  // kinds share one header.
  x.complexDelete(real);
  EXPECT_EQ(x.floatData(real), nullptr);
  x.floatDelete(real);  // twice: refused
  x.lib.sym<void(void*)>("asyncObject_release")(object);
}

TEST_P(utilityExportsTest, memMallocGivesWhole16ByteUnitsOn64ByteBoundaries) {
  auto* p = static_cast<unsigned char*>(x.memMalloc(20));
  ASSERT_NE(p, nullptr);
  EXPECT_EQ(reinterpret_cast<std::uintptr_t>(p) % 64, 0u);
  std::memset(p, 0x11, 32);  // 20 rounds up to 32 usable bytes
  x.memFree(p);
  for (int32_t n : {1, 16, 17, 4096, 1 << 20}) {
    void* q = x.memMalloc(n);
    ASSERT_NE(q, nullptr) << n;
    EXPECT_EQ(reinterpret_cast<std::uintptr_t>(q) % 64, 0u) << n;
    // Writes the full rounded size: 17 becomes 32 and 1 becomes 16, while 4096 stays as it is.
    std::memset(q, 0, (n + 15) / 16 * 16);
    x.memFree(q);
  }
  // A size of zero or less gives null and not an empty block, unlike the array exports, which
  // return a header.
  EXPECT_EQ(x.memMalloc(0), nullptr);
  EXPECT_EQ(x.memMalloc(-16), nullptr);
  x.memFree(nullptr);
}

TEST_P(utilityExportsTest, memMemcpyCopiesExactlyNBytes) {
  std::vector<unsigned char> src(100), dst(100, 0xEE);
  for (int i = 0; i < 100; ++i) src[i] = static_cast<unsigned char>(i);
  EXPECT_EQ(x.memMemcpy(dst.data(), src.data(), 37), 0);
  for (int i = 0; i < 37; ++i) ASSERT_EQ(dst[i], i);
  // The first byte past the 37 copied keeps its fill value.
  EXPECT_EQ(dst[37], 0xEE);
  // zero or negative lengths copy nothing
  std::vector<unsigned char> untouched(8, 0xEE);
  EXPECT_EQ(x.memMemcpy(untouched.data(), src.data(), 0), 0);
  EXPECT_EQ(x.memMemcpy(untouched.data(), src.data(), -5), 0);
  for (auto b : untouched) EXPECT_EQ(b, 0xEE);
  // a null pointer is refused with a non-zero status instead of a crash
  EXPECT_NE(x.memMemcpy(nullptr, src.data(), 4), 0);
  EXPECT_NE(x.memMemcpy(dst.data(), nullptr, 4), 0);
}

TEST_P(utilityExportsTest, crc12CheckValues) {
  EXPECT_EQ(x.crc12(bytes("abc").data(), 3), 0x395);
  EXPECT_EQ(x.crc12(bytes("123456789").data(), 9), 0xE83);
  const unsigned char reserved[] = {0x61, 0x62, 0x63, 0x00, 0x00};
  // "abc" followed by two zero bytes that keep room for the checksum. The remainder 0x0BA is then
  // written into the last 12 bits, as the array below shows, and the whole message divides evenly.
  EXPECT_EQ(x.crc12(reserved, 5), 0x0BA);
  EXPECT_FALSE(x.crc12Check(reserved, 5));
  const unsigned char completed[] = {0x61, 0x62, 0x63, 0x00, 0xBA};
  EXPECT_EQ(x.crc12(completed, 5), 0);
  EXPECT_TRUE(x.crc12Check(completed, 5));
  // no bytes, or a length of zero or less, divide nothing
  EXPECT_EQ(x.crc12(reserved, 0), 0);
  EXPECT_EQ(x.crc12(reserved, -3), 0);
  EXPECT_EQ(x.crc12(nullptr, 4), 0);
}

TEST_P(utilityExportsTest, crc12IsTheRemainderOfTheMessageItself) {
  // A fixed seed gives the same messages on each run, so a failure can be repeated.
  std::mt19937 rng(77);
  // The lengths go 1, 8, 15 and so on up to 197, which mixes odd and even sizes.
  for (int len = 1; len < 200; len += 7) {
    std::vector<unsigned char> m(len);
    for (auto& b : m) b = static_cast<unsigned char>(rng());
    EXPECT_EQ(x.crc12(m.data(), len), crcByLongDivision(m)) << len;
    // a sender's way: zero the last 12 bits, write the CRC there, and the check passes
    if (len >= 2) {
      // Clears the lower half of the second-to-last byte and keeps its upper half, which is still
      // message.
      m[len - 2] &= 0xF0;
      m[len - 1] = 0;
      uint16_t c = x.crc12(m.data(), len);
      // The top four bits of the checksum go into the cleared half and the rest into the last
      // byte: 0x395 would be stored as 0x3 and 0x95. Adding the remainder to the message cancels
      // it, which leaves 0.
      m[len - 2] |= static_cast<unsigned char>(c >> 8);
      m[len - 1] = static_cast<unsigned char>(c & 0xFF);
      EXPECT_TRUE(x.crc12Check(m.data(), len)) << len;
    }
  }
}

}  // namespace
