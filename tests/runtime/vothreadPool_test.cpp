#include "runtime/vothreadPool.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <memory>
#include <thread>

#include "eventually.h"
#include "files.h"
#include "runtime/asyncObject.h"
#include "runtime/startup.h"
#include "runtime/syncTask.h"

namespace {

using vc::test::eventually;

// The rule for polling an empty queue, at given times: only within the window after the last
// entry taken, and only one worker at a time; a worker that stops polling frees the place.
TEST(idleSpin, onePollerAtATimeAndOnlyWithinTheWindowAfterTheLastEntryTaken) {
  constexpr int64_t window = 10000, t = 1'000'000'000;
  vc::idleSpin spin(window);
  EXPECT_FALSE(spin.tryStart(t)) << "no entry was ever taken";

  spin.taken(t);
  EXPECT_TRUE(spin.tryStart(t + 1));
  EXPECT_FALSE(spin.tryStart(t + 2)) << "a second poller";
  EXPECT_TRUE(spin.worthPolling(t + window - 1));
  EXPECT_FALSE(spin.worthPolling(t + window));
  spin.stop();
  EXPECT_TRUE(spin.tryStart(t + 3)) << "the place is free again";
  spin.stop();

  EXPECT_FALSE(spin.tryStart(t + window)) << "the window has passed";
  spin.taken(t + 2 * window);
  EXPECT_TRUE(spin.worthPolling(t + 3 * window - 1)) << "a later entry opens a new window";
  EXPECT_TRUE(spin.tryStart(t + 2 * window + 1));
  spin.stop();
}

// One executor gets a task, and the next one after a pause swept across three spin windows in
// small steps, so that many posts land while a worker polls, as the poller gives up and goes to
// sleep, and after every worker sleeps. A post that waited for a wake-up nobody sent would leave
// its task unrun, and the round would never end.
TEST(vothreadPool, aPostAsThePollerGivesUpIsNeverLeftWaiting) {
  static const std::string log = vc::test::tempLogPathForUnit("vothreadPoolPollerGivesUp");
  static const bool started = (vc::initLibrary(log.c_str(), 1), true);
  (void)started;
  auto object = std::make_shared<vc::asyncObject>(vc::makeSyncTask(vc::globalPool));
  const auto window = std::chrono::duration_cast<std::chrono::nanoseconds>(vc::vothreadPool::spinTime);
  constexpr int steps = 300, sweeps = 6;
  std::atomic<int> ran{0};
  int posted = 0, stalledAt = -1;
  // Busy, so that the pause after the first task starts as it runs; the limit only stops a hang.
  const auto allRan = [&] {
    const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(30);
    while (ran.load() != posted)
      if (std::chrono::steady_clock::now() > end) return false;
    return true;
  };
  for (int round = 0; round < steps * sweeps && stalledAt < 0; ++round) {
    object->queueSeqItem("pool.first", [&] { ran++; });
    ++posted;
    if (!allRan()) stalledAt = round;
    const auto pause = 3 * window * (round % steps) / steps;
    const auto until = std::chrono::steady_clock::now() + pause;
    while (std::chrono::steady_clock::now() < until) {
    }
    object->queueSeqItem("pool.second", [&] { ran++; });
    ++posted;
    if (!allRan()) stalledAt = round;
  }
  EXPECT_EQ(stalledAt, -1);
  EXPECT_TRUE(eventually([&] { return object->executor()->idle(); }));
}

}  // namespace
