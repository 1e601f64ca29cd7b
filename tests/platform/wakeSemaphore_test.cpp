#include "platform/wakeSemaphore.h"

#include <gtest/gtest.h>

#include <atomic>
#include <thread>
#include <vector>

#include "harness/eventually.h"

namespace {

// Tokens released while nobody waits are kept, and a release of n lets exactly n sleepers through
// however many sleep: the tokens bound who passes, the wake-ups only make them pass promptly.
TEST(wakeSemaphore, aReleaseOfNLetsNThroughAndKeepsWhatNobodyTook) {
  vc::platform::wakeSemaphore s;
  s.release(2);
  s.acquire();
  s.acquire();

  constexpr int sleepers = 6;
  std::atomic<int> passed{0};
  std::vector<std::thread> threads;
  for (int i = 0; i < sleepers; ++i)
    threads.emplace_back([&] {
      s.acquire();
      passed.fetch_add(1);
    });
  s.release(4);
  ASSERT_TRUE(vc::test::eventually([&] { return passed.load() == 4; }));
  // Two more than the sleepers left: they pass, and the two over are there for later takers.
  s.release(4);
  for (auto& t : threads) t.join();
  EXPECT_EQ(passed.load(), sleepers);
  s.acquire();
  s.acquire();
  // Nothing to release takes nothing away either.
  s.release(0);
  s.release(-3);
  s.release(1);
  s.acquire();
}

}  // namespace
