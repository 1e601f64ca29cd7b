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

// The rule for polling an empty queue, at given times: only when, the last time the queue ran dry,
// the next entry came within the window; for at most the window; one worker at a time, and a
// worker that stops polling frees the place.
TEST(idleSpin, onePollerAtATimeAndOnlyWhenWorkLastCameBackWithinTheWindow) {
  constexpr int64_t window = 10000, t = 1'000'000'000;
  vc::idleSpin spin(window);
  EXPECT_FALSE(spin.tryStart()) << "nothing was ever taken";
  spin.taken(t);
  spin.dry(t + 1);
  EXPECT_FALSE(spin.tryStart()) << "a first entry, from a quiet pool";

  spin.taken(t + window / 2);
  spin.dry(t + window / 2 + 1);
  EXPECT_TRUE(spin.tryStart()) << "work came back within the window";
  EXPECT_FALSE(spin.tryStart()) << "a second poller";
  EXPECT_TRUE(spin.worthPolling(t, t + window - 1));
  EXPECT_FALSE(spin.worthPolling(t, t + window));
  spin.stop();
  EXPECT_TRUE(spin.tryStart()) << "the place is free again";
  spin.stop();

  // Entries taken one after another without the queue running dry change nothing; the first
  // dry moment counts, not a later one.
  spin.dry(t + window);
  spin.dry(t + 3 * window);
  spin.taken(t + 3 * window + 1);
  spin.taken(t + 3 * window + 2);
  EXPECT_FALSE(spin.tryStart()) << "work came back after two windows";
  spin.dry(t + 4 * window);
  spin.taken(t + 4 * window + window - 1);
  EXPECT_TRUE(spin.tryStart());
  spin.stop();
}

// How many helpers the work in sight earns, in microseconds for readability.
TEST(vothreadPool, helpersForABurstGoByItsExpectedWorkNotByItsEntries) {
  struct row {
    int64_t own, queued;
    std::size_t left, helpers;
    const char* what;
  };
  constexpr int64_t budget = 500;
  for (const row& r : {
           row{35, 7 * 35, 7, 0, "a radio's eight short channel steps fit one worker"},
           row{35, 29 * 35, 29, 2, "thirty of them take three workers"},
           row{budget, 35, 1, 1, "a step as long as the budget leaves the rest to a helper"},
           row{35, budget, 1, 1, "so does an untimed or long one left behind"},
           row{budget, 3 * budget, 3, 3, "each long one its own worker"},
           row{budget, 9 * budget, 2, 2, "never more helpers than entries left"},
           row{35, -70, 2, 0, "a sum caught below 0 counts as nothing"},
           row{budget, 0, 0, 0, "nothing left, nobody woken"},
       })
    EXPECT_EQ(vc::helpersForBurst(r.own * 1000, r.queued * 1000, r.left, budget * 1000), r.helpers) << r.what;
}

// The expected cost of an executor's step: unknown at first, then the first step's; from there a
// quarter of the way to each step's time, rising to at most twice what it was plus a margin. One
// stretched step counts little, steps that stay long count in full after a few, and shorter steps
// bring it back down within a few.
TEST(syncTask, stepCostFollowsAQuarterOfTheWayAndRisesAtMostTwofold) {
  using vc::syncTask;
  constexpr int64_t us = 1000;
  syncTask executor(nullptr);
  EXPECT_EQ(executor.stepCostNs(), syncTask::unknownStepCost);
  executor.stepTook(800 * us);
  EXPECT_EQ(executor.stepCostNs(), 800 * us);
  executor.stepTook(0);
  EXPECT_EQ(executor.stepCostNs(), 600 * us);
  for (int i = 0; i < 30; ++i) executor.stepTook(40 * us);
  EXPECT_LT(executor.stepCostNs(), 41 * us);
  // One step of a third of a second, as a preempted processor makes it: at most twice plus the margin.
  executor.stepTook(300'000 * us);
  EXPECT_LE(executor.stepCostNs(), 2 * 41 * us + syncTask::stepCostRise);
  // A step a little longer moves it a quarter of the way.
  syncTask steady(nullptr);
  steady.stepTook(40 * us);
  steady.stepTook(80 * us);
  EXPECT_EQ(steady.stepCostNs(), 50 * us);
  // Steps that stay long are counted in full within a few.
  int steps = 0;
  while (executor.stepCostNs() < 2 * vc::vothreadPool::burstBudget.count() * us && steps < 20) {
    executor.stepTook(300'000 * us);
    ++steps;
  }
  EXPECT_LE(steps, 6);
  for (int i = 0; i < 60; ++i) executor.stepTook(40 * us);
  EXPECT_LT(executor.stepCostNs(), 41 * us);
  // A zero estimate still rises.
  syncTask fast(nullptr);
  fast.stepTook(0);
  fast.stepTook(50 * us);
  EXPECT_GT(fast.stepCostNs(), 0);
}

// A step that waits for another executor's step only ends when a second worker runs that one.
// The step's executor has run short steps before, and the other has either never run or runs
// long, so it is never left behind the first: whether the two are queued in one batch, where the
// one woken worker finds both, or the waiting step queues the other's task itself.
TEST(vothreadPool, aStepThatWaitsForAnUntimedOrLongOneGetsAHelper) {
  static const std::string log = vc::test::tempLogPathForUnit("vothreadPoolBurstHelper");
  static const bool started = (vc::initLibrary(log.c_str(), 1), true);
  (void)started;
  for (const bool fromStep : {false, true})
    for (const bool otherRanLong : {false, true}) {
      const std::string what = std::string(fromStep ? "queued from the step, " : "one batch, ") +
                               (otherRanLong ? "the other long" : "the other untimed");
      auto waiting = std::make_shared<vc::asyncObject>(vc::makeSyncTask(vc::globalPool));
      auto other = std::make_shared<vc::asyncObject>(vc::makeSyncTask(vc::globalPool));
      std::atomic<int> ran{0};
      for (int i = 0; i < 20; ++i) waiting->queueSeqItem("pool.short", [&] { ran++; });
      if (otherRanLong)
        other->queueSeqItem("pool.long", [&] {
          std::this_thread::sleep_for(2 * vc::vothreadPool::burstBudget);
          ran++;
        });
      ASSERT_TRUE(eventually([&] { return ran.load() == (otherRanLong ? 21 : 20); })) << what;
      ASSERT_TRUE(eventually([&] { return waiting->executor()->idle() && other->executor()->idle(); })) << what;
      // Every worker asleep again, so only the wake-up of the first post and the rule for helpers
      // wake anyone.
      std::this_thread::sleep_for(100 * vc::vothreadPool::spinTime);

      std::atomic<bool> otherRan{false}, waited{false};
      const auto queueOther = [&] { other->queueSeqItem("pool.other", [&] { otherRan = true; }); };
      const auto waitForOther = [&] {
        const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(20);
        while (!otherRan.load() && std::chrono::steady_clock::now() < end) std::this_thread::yield();
        waited = otherRan.load();
      };
      if (fromStep) {
        waiting->queueSeqItem("pool.queuesAndWaits", [&] {
          queueOther();
          waitForOther();
        });
      } else {
        vc::vothreadPool::scheduleBatch batch(vc::globalPool);
        waiting->queueSeqItem("pool.waits", waitForOther);
        queueOther();
      }
      ASSERT_TRUE(eventually([&] { return waiting->executor()->idle(); })) << what;
      EXPECT_TRUE(waited.load()) << what;
    }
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
