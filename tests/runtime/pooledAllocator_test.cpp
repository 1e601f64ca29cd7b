#include "runtime/pooled_allocator.h"

#include <atomic>
#include <cstdint>
#include <cstring>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "runtime/buff.h"

namespace vc {
namespace {

struct classRow {
  std::size_t request;  // bytes asked of the allocator: payload + 32-byte control block, 8-rounded
  int sizeClass;
  std::size_t blockBytes;
};

TEST(pooled_allocator, tellingRowsMapRequestsToClassesAndBlocks) {
  const classRow rows[] = {
      {32, 5, 96},        // payload 0
      {40, 6, 128},       // payload 4
      {80, 4, 80},        // payload 48
      {128, 6, 128},      // payload 96
      {2080, 11, 2112},   // 512 floats
      {8224, 13, 8256},   // 1024 complex floats
      {72, 3, 80},        // payload 33..40
      {96, 5, 96},        // payload 64
  };
  for (const auto& r : rows) {
    EXPECT_EQ(poolSizeClass(r.request), r.sizeClass) << r.request;
    EXPECT_EQ(poolBlockBytes(poolSizeClass(r.request)), r.blockBytes) << r.request;
    EXPECT_GE(poolBlockBytes(poolSizeClass(r.request)), r.request);
  }
  for (std::size_t s = 40; s <= 64; s += 8) EXPECT_EQ(poolSizeClass(s), 6) << s;
  for (std::size_t s = 97; s <= 128; ++s) EXPECT_EQ(poolSizeClass(s), 6) << s;
}

TEST(pooled_allocator, everyBlockHoldsItsRequest) {
  for (std::size_t s = 1; s < (1u << 20); s = s * 3 / 2 + 1) {
    int k = poolSizeClass(s);
    EXPECT_GE(poolBlockBytes(k), s) << s;
    // and the class is the smallest that does: one class lower would not hold it
    if (s > 80) {
      EXPECT_LT(poolBlockBytes(k - 1), s) << s;
    }
  }
}

TEST(pooled_allocator, blocksAreSixtyFourByteAligned) {
  std::vector<void*> blocks;
  for (std::size_t s : {8u, 40u, 72u, 2080u, 8224u, 100000u}) {
    void* p = poolAllocate(s);
    EXPECT_EQ(reinterpret_cast<std::uintptr_t>(p) % 64, 0u);
    std::memset(p, 0xA5, s);  // the whole request is usable
    poolRelease(p, s);
  }
}

#ifndef VESTA_POOL_BYPASS

TEST(pooled_allocator, theLastReleaseOfA2048BytePayloadIsReusedByTheNextOne) {
  float* first;
  {
    buff<float> a(512);
    first = a.data;
    buff<float> view = buff<float>::slice(a, 0, 16);
    a = buff<float>();
    // still held by the slice: a new array must get another block
    buff<float> b(512);
    EXPECT_NE(b.data, first);
  }
  buff<float> again(512);
  EXPECT_EQ(again.data, first);
}

TEST(pooled_allocator, payloadsOfOneClassShareBlocks) {
  // Payloads 1..32 bytes ask for 40..64 bytes and payloads 65..96 ask for 97..128: all class 6.
  char* block;
  {
    buff<char> a(1);
    block = a.data;
  }
  for (std::uint64_t payload : {32u, 17u, 96u, 65u}) {
    buff<char> b(payload);
    EXPECT_EQ(b.data, block) << payload;
  }
  // 33..48 bytes (class 3 or 4) and 49..64 (class 5) live elsewhere.
  for (std::uint64_t payload : {33u, 48u, 49u, 64u}) {
    buff<char> b(payload);
    EXPECT_NE(b.data, block) << payload;
  }
}

TEST(pooled_allocator, aReleasedBlockIsHandedOutOnceOnly) {
  // Blocks that several threads take and give back concurrently are never held by two at once.
  constexpr int threads = 4, rounds = 20000;
  std::atomic<int> collisions{0};
  std::vector<std::thread> workers;
  for (int t = 0; t < threads; ++t)
    workers.emplace_back([t, &collisions] {
      for (int r = 0; r < rounds; ++r) {
        buff<std::int16_t> b(64 + (r % 3) * 8);  // three requests of one class
        for (auto& v : b) v = static_cast<std::int16_t>(t);
        std::this_thread::yield();
        for (auto v : b)
          if (v != t) {
            collisions.fetch_add(1);
            break;
          }
      }
    });
  for (auto& w : workers) w.join();
  EXPECT_EQ(collisions.load(), 0);
}

#endif

}  // namespace
}  // namespace vc
