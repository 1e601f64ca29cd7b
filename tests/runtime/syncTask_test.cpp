/*
 * Drives executors through asyncObject on the shared vc::globalPool and checks order, exclusion,
 * full rings and logging. Set items and seq items queued on an object run on pool workers in steps
 * of its executor, while updates and render tasks wait in clientUpdates until the test thread
 * calls run or runRender. Tasks mostly capture locals of the test by reference, so a test has to
 * see them finished, usually with eventually and idle(), before it reads their results or returns.
 * The tests read failures back from the log file that the fixture sets up.
 */
#include "runtime/syncTask.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <latch>
#include <random>
#include <stdexcept>
#include <thread>
#include <vector>

#include "eventually.h"
#include "files.h"
#include "runtime/asyncObject.h"
#include "runtime/clientUpdates.h"
#include "runtime/startup.h"
#include "runtime/vothreadPool.h"

namespace {

using namespace std::chrono_literals;

using vc::test::eventually;

// The log path comes from the running test's name, so tests of this fixture don't find each
// other's messages when they count or search lines.
class syncTaskTest : public ::testing::Test {
 protected:
  void SetUp() override {
    log = vc::test::tempLogPathForUnit(::testing::UnitTest::GetInstance()->current_test_info()->name());
    vc::initLibrary(log.c_str(), 1);
  }
  // Each call makes a new executor, so tasks of two such objects may overlap. Tests that need
  // mutual exclusion between objects give them one executor instead.
  std::shared_ptr<vc::asyncObject> newObject() {
    return std::make_shared<vc::asyncObject>(vc::makeSyncTask(vc::globalPool));
  }
  std::string logText() const { return vc::test::readFile(log); }
  std::string log;
};

// std::thread::hardware_concurrency may report 0 when the number is unknown, and the first row
// requires one worker even then.
TEST(vothreadPool, startsMinOfHardwareThreadsAndTwenty) {
  struct row { unsigned hw, workers; };
  for (row r : {row{0, 1}, row{1, 1}, row{4, 4}, row{20, 20}, row{32, 20}})
    EXPECT_EQ(vc::vothreadPool::workerCount(r.hw), r.workers) << r.hw;
  vc::vothreadPool pool(3);
  EXPECT_EQ(pool.workers(), 3u);
}

TEST_F(syncTaskTest, fullRingDropsThe1025thSetAndTheNextStepRunsAll1024InOrder) {
  auto obj = newObject();
  std::latch stepRunning(1), release(1);
  obj->queueSeqItem("test.block", [&] {
    stepRunning.count_down();
    release.wait();
  });
  // The sets may only be queued once the blocking step is under way. It then occupies the
  // executor, so nothing drains the ring while it is being filled.
  stepRunning.wait();
  std::vector<int> ran;
  // Values 0 to 1023 fill the ring and 1024 is the one refused, which gives the single log line
  // and leaves 1024 entries to run.
  for (int i = 0; i < 1025; ++i) obj->queueSetItem(vc::taskEntry([&ran, i] { ran.push_back(i); }, "test.set"));
  EXPECT_EQ(vc::test::countOf(logText(), "Can't queue property set"), 1u);
  release.count_down();
  // The vector has no lock: the worker alone appends to it, and the test reads it only after the
  // executor has gone idle.
  ASSERT_TRUE(eventually([&] { return obj->executor()->idle(); }));
  ASSERT_EQ(ran.size(), 1024u);
  for (int i = 0; i < 1024; ++i) ASSERT_EQ(ran[i], i);
}

TEST_F(syncTaskTest, everySetQueuedWhileStepsRunIsRunExactlyOnce) {
  auto obj = newObject();
  constexpr int sets = 200000;
  std::vector<std::atomic<int>> runs(sets);
  for (int i = 0; i < sets; ++i) {
    // Keep the single-producer ring from filling: wait only when it might.
    obj->queueSetItem(vc::taskEntry([&runs, i] { runs[i]++; }, "test.set"));
    // At i = 511 this waits for set 255, so at most 256 sets are still queued. The 512 queued
    // before the next wait bring that to 768 at most, below the 1024 the ring takes.
    if (i % 512 == 511) eventually([&] { return runs[i - 256].load() == 1; });
  }
  ASSERT_TRUE(eventually([&] { return runs[sets - 1].load() == 1 && obj->executor()->idle(); }));
  // A count of 0 would be a lost set and 2 a set run twice.
  for (int i = 0; i < sets; ++i) ASSERT_EQ(runs[i].load(), 1) << i;
  EXPECT_EQ(logText().find("Can't queue"), std::string::npos);
}

TEST_F(syncTaskTest, aThrowingTaskIsLoggedByNameAndTheStepGoesOn) {
  auto obj = newObject();
  std::atomic<int> after{0};
  // Both queues get a std::exception, whose text must appear in the log before the task name, and
  // a thrown int, which has no text and leaves only the name.
  obj->queueSetItem(vc::taskEntry([] { throw std::runtime_error("bad value"); }, "agc.Attack.set"));
  obj->queueSetItem(vc::taskEntry([] { throw 42; }, "agc.Decay.set"));
  obj->queueSetItem(vc::taskEntry([&] { after++; }, "agc.Hang.set"));
  obj->queueSeqItem("vtrx.processRxChunk", [] { throw std::logic_error("seq failed"); });
  obj->queueSeqItem("radio.setPtt", [] { throw 7; });
  obj->queueSeqItem("radio.transmit", [&] { after++; });
  ASSERT_TRUE(eventually([&] { return after.load() == 2 && obj->executor()->idle(); }));
  const auto text = logText();
  EXPECT_NE(text.find("processPropertySetQueue bad value agc.Attack.set"), std::string::npos);
  EXPECT_NE(text.find("processPropertySetQueue agc.Decay.set"), std::string::npos);
  EXPECT_NE(text.find("procesSeqQueue seq failed vtrx.processRxChunk"), std::string::npos);
  // The place differs by path: a thrown int from a seq task is logged under processSeqSetQueue but
  // dumped under TryProcess, and a std::exception is logged under procesSeqQueue. The strings are
  // compared letter for letter.
  EXPECT_NE(text.find("processSeqSetQueue radio.setPtt"), std::string::npos);
  // The dump file holds the last unexpected exception only, without a line end.
  EXPECT_EQ(vc::test::readFile(log + ".dump.txt"), "TryProcess radio.setPtt");
}

TEST_F(syncTaskTest, theDumpFileNamesThePlaceAndTheTask) {
  auto obj = newObject();
  std::atomic<bool> done{false};
  obj->queueSetItem(vc::taskEntry([] { throw 1; }, "HpsdrRadio.SampleRates.reset"));
  // Sets of one executor run in order, so once this one has run, the throwing set before it has
  // been dealt with and the dump can be read.
  obj->queueSetItem(vc::taskEntry([&] { done = true; }, "x"));
  ASSERT_TRUE(eventually([&] { return done.load(); }));
  EXPECT_EQ(vc::test::readFile(log + ".dump.txt"), "processPropertySetQueue HpsdrRadio.SampleRates.reset");
}

TEST_F(syncTaskTest, twoExecutorsRunInParallelAndOneExecutorNeverDoes) {
  auto a = newObject(), b = newObject();
  // Each task waits for the other executor's task: this only finishes when both run at once.
  std::latch both(2);
  std::atomic<int> finished{0};
  a->queueSeqItem("a", [&] { both.arrive_and_wait(); finished++; });
  b->queueSeqItem("b", [&] { both.arrive_and_wait(); finished++; });
  ASSERT_TRUE(eventually([&] { return finished.load() == 2; }));

  // Four objects share this executor, so the limit of one running task must hold across objects
  // and not just within each.
  auto exec = vc::makeSyncTask(vc::globalPool);
  std::vector<std::shared_ptr<vc::asyncObject>> shared;
  for (int i = 0; i < 4; ++i) shared.push_back(std::make_shared<vc::asyncObject>(exec));
  std::atomic<int> inside{0}, maxInside{0}, count{0};
  std::vector<std::thread> producers;
  for (int p = 0; p < 4; ++p)
    producers.emplace_back([&, p] {
      for (int i = 0; i < 500; ++i)
        shared[p]->queueSeqItem("s", [&] {
          int now = ++inside;
          int m = maxInside.load();
          // Raises the maximum without a lock: a failed exchange reloads m, and the loop ends once
          // the stored value is at least now.
          while (now > m && !maxInside.compare_exchange_weak(m, now)) {}
          // Yielding while counted as inside gives a second worker time to enter, so that a broken
          // exclusion would show.
          std::this_thread::yield();
          --inside;
          ++count;
        });
    });
  for (auto& t : producers) t.join();
  ASSERT_TRUE(eventually([&] { return count.load() == 2000; }));
  EXPECT_EQ(maxInside.load(), 1);
}

// The pool's wake-up rule under churn: producers on many threads post to executors that go idle
// and get work again, from tasks as well (a task posting to another executor, a step putting its
// own executor back). Half the rounds wait busily, so the workers are still spinning, and half
// wait in steps of a millisecond, so they have gone to sleep. A wake-up lost anywhere leaves a
// round's tasks unrun and the round never ends.
TEST_F(syncTaskTest, postsFromManyThreadsNeverWaitForAWakeUpThatIsNotSent) {
  constexpr int producers = 6, executors = 12, rounds = 1500;
  std::vector<std::shared_ptr<vc::asyncObject>> objects;
  for (int i = 0; i < executors; ++i) objects.push_back(newObject());
  // Holds the round that stalled, or -1. Once it is set, the other producers stop at their next
  // round as well.
  std::atomic<int> stalled{-1};
  std::vector<std::thread> threads;
  for (int p = 0; p < producers; ++p)
    threads.emplace_back([&, p] {
      // This generator treats seed 0 as seed 1, so without the + 1 producers 0 and 1 would pick
      // the same objects.
      std::minstd_rand pick(static_cast<unsigned>(p) + 1);
      for (int round = 0; round < rounds && stalled.load() < 0; ++round) {
        // Shared with the tasks, which a stalled round leaves queued past this thread's end.
        auto done = std::make_shared<std::atomic<int>>(0);
        auto& first = objects[pick() % executors];
        // May pick the same object as first, in which case the running task posts to its own
        // executor. The task keeps its own shared_ptr copy.
        auto second = objects[pick() % executors];
        first->queueSeqItem("stress.forward", [done, second] {
          second->queueSeqItem("stress.forwarded", [done] { (*done)++; });
          (*done)++;
        });
        first->queueSeqItem("stress.behind", [done] { (*done)++; });
        // Three runs end a round: the forwarding task, the one it forwards and the one queued
        // behind it.
        const auto finished = [&] { return done->load() == 3; };
        bool ran = false;
        if (round % 2 == 0) {
          const auto end = std::chrono::steady_clock::now() + 30s;
          while (!(ran = finished()) && std::chrono::steady_clock::now() < end) std::this_thread::yield();
        } else {
          ran = eventually(finished);
        }
        if (!ran) stalled = round;
      }
    });
  for (auto& t : threads) t.join();
  EXPECT_EQ(stalled.load(), -1);
  for (auto& o : objects) EXPECT_TRUE(eventually([&] { return o->executor()->idle(); }));
}

// Executors scheduled inside a batch reach the queue when the outermost batch ends, or earlier
// when more are held than a batch keeps; none is lost, none is queued twice, and each executor's
// tasks keep their order.
TEST_F(syncTaskTest, executorsScheduledInABatchAllRunOnceInOrder) {
  struct row { int executors, tasksEach; bool nested; };
  for (row r : {row{1, 3, false}, row{8, 2, false}, row{40, 2, false}, row{8, 2, true}}) {
    std::vector<std::shared_ptr<vc::asyncObject>> objects;
    for (int i = 0; i < r.executors; ++i) objects.push_back(newObject());
    std::vector<std::vector<int>> ran(static_cast<std::size_t>(r.executors));
    std::atomic<int> total{0};
    {
      // The block has to close before the wait below, since executors still held by the batch may
      // reach the queue only then. The inner batch is destroyed first, so in the nested row the
      // outer one is the last to end.
      vc::vothreadPool::scheduleBatch outer(vc::globalPool);
      vc::vothreadPool::scheduleBatch inner(r.nested ? vc::globalPool : nullptr);
      // Going round all executors before the second task schedules each one again while it may
      // still be held, the case where it could be queued twice.
      for (int t = 0; t < r.tasksEach; ++t)
        for (int i = 0; i < r.executors; ++i)
          objects[i]->queueSeqItem("batch.task", [&ran, &total, i, t] {
            // No lock is needed: each index belongs to one executor, which runs its tasks one at a
            // time, and the outer vector is never resized.
            ran[static_cast<std::size_t>(i)].push_back(t);
            total++;
          });
    }
    ASSERT_TRUE(eventually([&] { return total.load() == r.executors * r.tasksEach; })) << r.executors;
    for (auto& o : objects) EXPECT_TRUE(eventually([&] { return o->executor()->idle(); }));
    std::vector<int> inOrder(static_cast<std::size_t>(r.tasksEach));
    for (int t = 0; t < r.tasksEach; ++t) inOrder[static_cast<std::size_t>(t)] = t;
    for (auto& v : ran) EXPECT_EQ(v, inOrder) << r.executors;
  }
  EXPECT_EQ(logText().find("failed to queue task"), std::string::npos);
}

TEST_F(syncTaskTest, aSetOnAnObjectWithoutExecutorIsLoggedAndDropped) {
  auto obj = std::make_shared<vc::asyncObject>(nullptr);
  bool ran = false;
  obj->queueSetItem(vc::taskEntry([&] { ran = true; }, "ValueLabelItem.Value.set"));
  obj->queueSeqItem("x", [&] { ran = true; });
  // An update reports the refusal through its return value, whereas the set above is reported by
  // name in the log.
  EXPECT_FALSE(obj->postUpdate([&] { ran = true; }));
  EXPECT_FALSE(ran);
  EXPECT_EQ(vc::test::countOf(logText(), "queueSetItem null taskgroup ValueLabelItem.Value.set"), 1u);
}

TEST_F(syncTaskTest, renderRingOf64PerProducerRefusesSilentlyWhileOthersStillPush) {
  auto obj = newObject();
  auto& render = vc::clientUpdates::process();
  int accepted = 0;
  // The first 64 are accepted and the 65th returns false. Nothing drains them meanwhile, as
  // runRender is called only at the end.
  for (int i = 0; i < 65; ++i) accepted += render.postRender(vc::asTask([] {}, obj)) ? 1 : 0;
  EXPECT_EQ(accepted, 64);
  bool other = false;
  std::thread([&] { other = render.postRender(vc::asTask([] {}, obj)); }).join();
  EXPECT_TRUE(other);
  EXPECT_EQ(logText().find("error"), std::string::npos);
  // Empties the queue that process() shares between tests, so that a later test on this thread
  // doesn't start with a full ring.
  vc::clientUpdates::process().runRender();
}

TEST_F(syncTaskTest, updatesFromManyThreadsAreDeliveredInDrawOrderAndAThrowingUpdateDoesNotStopTheDrain) {
  auto obj = newObject();
  std::vector<int> seen;
  obj->postUpdate([&] { seen.push_back(0); });
  obj->postUpdate(std::function<void()>());  // empty: bad_function_call is logged
  // Joining at once fixes the draw order as 0, the empty update, 1, 2, although two threads post.
  std::thread([&] { obj->postUpdate([&] { seen.push_back(1); }); }).join();
  obj->postUpdate([&] { seen.push_back(2); });
  // Runs the updates on the test's own thread, so seen needs no lock and is complete when the call
  // returns.
  vc::clientUpdates::process().run();
  EXPECT_EQ(seen, (std::vector<int>{0, 1, 2}));
  EXPECT_NE(logText().find("getUpdates bad_function_call"), std::string::npos);
}

}  // namespace
