#include "runtime/clientUpdates.h"

#include <gtest/gtest.h>

#include <functional>
#include <latch>
#include <string>
#include <thread>

#include "files.h"
#include "runtime/startup.h"

namespace {

using vc::asTask;
using vc::clientUpdates;

struct queueCase {
  const char* name;
  std::function<bool(clientUpdates&, asTask&&)> post;
  void (clientUpdates::*run)();
};

const queueCase bothQueues[] = {
    {"getUpdates", [](clientUpdates& q, asTask&& t) { return q.post(std::move(t)); }, &clientUpdates::run},
    {"getRenderUpdates", [](clientUpdates& q, asTask&& t) { return q.postRender(std::move(t)); },
     &clientUpdates::runRender},
};

TEST(clientUpdates, aSecondDrainWhileOneRunsReturnsAtOnceAndLeavesTheRestToTheFirst) {
  for (const auto& c : bothQueues) {
    clientUpdates q;
    std::latch firstInside(1), secondReturned(1);
    std::thread::id firstThread, ranOn;
    c.post(q, asTask([&] {
      firstInside.count_down();
      secondReturned.wait();
    }, nullptr));
    c.post(q, asTask([&] { ranOn = std::this_thread::get_id(); }, nullptr));
    std::thread first([&] {
      firstThread = std::this_thread::get_id();
      (q.*c.run)();
    });
    firstInside.wait();
    (q.*c.run)();  // a front end's second thread: the first call is inside a callback
    secondReturned.count_down();
    first.join();
    EXPECT_EQ(ranOn, firstThread) << c.name;
    // Once the first call has returned, the queue can be drained again.
    bool later = false;
    c.post(q, asTask([&] { later = true; }, nullptr));
    (q.*c.run)();
    EXPECT_TRUE(later) << c.name;
  }
}

TEST(clientUpdates, dropsAreCountedAndOnlyClientUpdatesAreLoggedEachUnlessTheCallerLogsThem) {
  const auto log = vc::test::tempLogPathForUnit("clientUpdatesDrops");
  vc::initLibrary(log.c_str(), 1);
  clientUpdates q;
  for (std::size_t i = 0; i + 1 < clientUpdates::updateSlots; ++i) ASSERT_TRUE(q.post(asTask([] {}, nullptr)));
  EXPECT_FALSE(q.post(asTask([] {}, nullptr)));
  EXPECT_FALSE(q.post(asTask([] {}, nullptr), clientUpdates::dropLog::byCaller));
  for (std::size_t i = 0; i + 1 < clientUpdates::renderSlots; ++i) ASSERT_TRUE(q.postRender(asTask([] {}, nullptr)));
  EXPECT_FALSE(q.postRender(asTask([] {}, nullptr)));
  EXPECT_EQ(q.droppedUpdates(), 2u);
  EXPECT_EQ(q.droppedRenderUpdates(), 1u);
  EXPECT_EQ(vc::test::countOf(vc::test::readFile(log), "Can't queue property"), 1u);
  EXPECT_EQ(vc::test::countOf(vc::test::readFile(log), "[error]"), 1u);
}

}  // namespace
