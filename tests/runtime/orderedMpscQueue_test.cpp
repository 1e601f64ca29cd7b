#include "runtime/orderedMpscQueue.h"

#include <gtest/gtest.h>

#include <atomic>
#include <barrier>
#include <climits>
#include <cstdint>
#include <latch>
#include <string>
#include <thread>
#include <vector>

#include "files.h"
#include "runtime/startup.h"

namespace {

using vc::orderedMpscQueue;

TEST(orderedMpscQueue, firstItemCarriesTwoAndComesOutFirst) {
  orderedMpscQueue<int, 8> q;
  EXPECT_TRUE(q.push(10));
  EXPECT_EQ(q.lastSequence(), 2u);
  EXPECT_TRUE(q.push(11));
  int v = 0;
  ASSERT_TRUE(q.pop(v));
  EXPECT_EQ(v, 10);
  ASSERT_TRUE(q.pop(v));
  EXPECT_EQ(v, 11);
  EXPECT_FALSE(q.pop(v));
  EXPECT_TRUE(q.empty());
}

TEST(orderedMpscQueue, ringHoldsOneLessThanItsSlotsAndAFailedPushLeavesAGap) {
  orderedMpscQueue<int, 65> q;
  for (int i = 0; i < 64; ++i) ASSERT_TRUE(q.push(i));
  EXPECT_FALSE(q.push(64));  // number drawn and lost
  int v = -1;
  ASSERT_TRUE(q.pop(v));
  EXPECT_EQ(v, 0);
  EXPECT_TRUE(q.push(100));
  std::vector<int> rest;
  while (q.pop(v)) rest.push_back(v);
  ASSERT_EQ(rest.size(), 64u);
  EXPECT_EQ(rest.front(), 1);
  EXPECT_EQ(rest.back(), 100);
}

TEST(orderedMpscQueue, itemsOfAllProducersComeOutInTheOrderTheirNumbersWereDrawn) {
  orderedMpscQueue<int, 1025> q;
  constexpr int threads = 6, rounds = 200;
  // Producers take turns, so the global order of pushes is known: round-robin by thread.
  std::atomic<int> turn{0};
  std::vector<std::thread> ts;
  for (int t = 0; t < threads; ++t)
    ts.emplace_back([&, t] {
      for (int r = 0; r < rounds; ++r) {
        const int mine = r * threads + t;
        while (turn.load() != mine) std::this_thread::yield();
        q.push(mine);
        turn.store(mine + 1);
      }
    });
  for (auto& t : ts) t.join();
  int v = 0, expect = 0;
  while (q.pop(v)) EXPECT_EQ(v, expect++);
  EXPECT_EQ(expect, threads * rounds);
}

// An item whose move into its slot can be held: its number is drawn, its publication waits.
struct heldItem {
  std::string name;
  std::latch* drawn = nullptr;
  std::latch* publish = nullptr;
  heldItem() = default;
  heldItem(std::string n, std::latch* d = nullptr, std::latch* p = nullptr) : name(std::move(n)), drawn(d), publish(p) {}
  heldItem(heldItem&& o) noexcept : name(std::move(o.name)) {
    if (o.drawn) {
      o.drawn->count_down();
      o.publish->wait();
    }
  }
  heldItem& operator=(heldItem&&) noexcept = default;
};

TEST(orderedMpscQueue, anItemPublishedLateComesOutBeforeItemsPushedAfterItWasPublishedAcrossTheWrap) {
  // Start numbers that put the late item and the items after it on both sides of a wrap: of
  // the signed counter (INT32_MAX to INT32_MIN) and of its unsigned bits (all ones to 0).
  for (const uint32_t start : {1u, static_cast<uint32_t>(INT32_MAX) - 1, UINT32_MAX - 1, UINT32_MAX - 3}) {
    orderedMpscQueue<heldItem, 16> q(start);
    std::latch drawn(1), publish(1);
    std::thread late([&] { EXPECT_TRUE(q.push(heldItem("late", &drawn, &publish))); });
    drawn.wait();
    ASSERT_TRUE(q.push(heldItem("b1")));
    ASSERT_TRUE(q.push(heldItem("b2")));
    heldItem out;
    std::vector<std::string> order;
    while (q.pop(out)) order.push_back(out.name);
    publish.count_down();
    late.join();
    // Published now; the next items (the same executor's next updates, say) come after it.
    ASSERT_TRUE(q.push(heldItem("b3")));
    ASSERT_TRUE(q.push(heldItem("b4")));
    while (q.pop(out)) order.push_back(out.name);
    EXPECT_EQ(order, (std::vector<std::string>{"b1", "b2", "late", "b3", "b4"})) << start;
  }
}

TEST(orderedMpscQueue, itemsOfTwoProducersCrossingTheWrapComeOutInDrawOrder) {
  for (const uint32_t start : {static_cast<uint32_t>(INT32_MAX) - 2, UINT32_MAX - 2}) {
    orderedMpscQueue<int, 16> q(start);
    for (int i = 0; i < 6; ++i) {
      if (i % 2)
        std::thread([&] { ASSERT_TRUE(q.push(i)); }).join();
      else
        ASSERT_TRUE(q.push(i));
    }
    std::vector<int> order;
    int v = 0;
    while (q.pop(v)) order.push_back(v);
    EXPECT_EQ(order, (std::vector<int>{0, 1, 2, 3, 4, 5})) << start;
  }
}

TEST(orderedMpscQueue, manyShortLivedThreadsReuseTheProducerRings) {
  vc::initLibrary(vc::test::tempLogPathForUnit("mpsc_reuse").c_str(), 1);
  orderedMpscQueue<int, 9> q;
  int delivered = 0, v = 0;
  for (int i = 0; i < 200; ++i) {
    std::thread([&] { ASSERT_TRUE(q.push(i)); }).join();
    ASSERT_TRUE(q.pop(v));
    EXPECT_EQ(v, i);
    ++delivered;
  }
  EXPECT_EQ(delivered, 200);
  EXPECT_EQ(vc::test::readFile(vc::test::tempLogPathForUnit("mpsc_reuse")).find("Too many threads"), std::string::npos);
}

TEST(orderedMpscQueue, aThirtyThirdLiveProducerIsRefusedAndLogged) {
  const auto log = vc::test::tempLogPathForUnit("mpsc33");
  vc::initLibrary(log.c_str(), 1);
  orderedMpscQueue<int, 9> q;
  std::barrier allPushed(33), release(33);
  std::atomic<int> refused{0};
  std::vector<std::thread> ts;
  for (int t = 0; t < 33; ++t)
    ts.emplace_back([&, t] {
      // Register one at a time so exactly the last one finds every ring taken.
      while (q.lastSequence() != static_cast<uint32_t>(1 + t)) std::this_thread::yield();
      if (!q.push(t)) refused++;
      allPushed.arrive_and_wait();
      release.arrive_and_wait();
    });
  for (auto& t : ts) t.join();
  EXPECT_EQ(refused.load(), 1);
  int v = 0, n = 0;
  while (q.pop(v)) ++n;
  EXPECT_EQ(n, 32);
  EXPECT_EQ(vc::test::countOf(vc::test::readFile(log), "Too many threads accessing mpsc queue"), 1u);
}

}  // namespace
