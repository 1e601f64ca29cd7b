/*
 * Tests the two queues that carry work from the engine to a front end's thread, one for client
 * updates and one for render updates. Tasks and arrays are posted, then run when the front end
 * drains the queue with run or runRender. The tests cover two drains that overlap, what is counted
 * and logged when a ring is full, and who holds the samples of a posted array until it is
 * delivered or dropped. Tables of cases put both queues through the same checks.
 */
#include "runtime/clientUpdates.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <functional>
#include <latch>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "files.h"
#include "runtime/asyncObject.h"
#include "runtime/startup.h"

extern "C" {
// Declared by hand with C linkage, whose names carry no argument types, so the linker would not
// notice a signature that differs from the definition.
void* floatArray_data(vc::arrayHandle* h);
int32_t floatArray_size(vc::arrayHandle* h);
void floatArray_delete(vc::arrayHandle* h);
}

namespace {

using vc::asTask;
using vc::clientUpdates;

// The drain is a pointer to a member function, called as (q.*c.run)(), so one test body serves
// both queues.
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

// The first thread stops inside the first task until this thread's own drain has returned. If that
// drain waited for the first one, neither would go on; if it ran the second task itself, ranOn
// would name the wrong thread. Both thread ids are read after the join, so they need no lock.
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
  // A ring of updateSlots takes one task fewer than it has slots, so the loop stops one short and
  // the next post is the first to be refused.
  for (std::size_t i = 0; i + 1 < clientUpdates::updateSlots; ++i) ASSERT_TRUE(q.post(asTask([] {}, nullptr)));
  EXPECT_FALSE(q.post(asTask([] {}, nullptr)));
  EXPECT_FALSE(q.post(asTask([] {}, nullptr), clientUpdates::dropLog::byCaller));
  for (std::size_t i = 0; i + 1 < clientUpdates::renderSlots; ++i) ASSERT_TRUE(q.postRender(asTask([] {}, nullptr)));
  EXPECT_FALSE(q.postRender(asTask([] {}, nullptr)));
  EXPECT_EQ(q.droppedUpdates(), 2u);
  EXPECT_EQ(q.droppedRenderUpdates(), 1u);
  // Three posts were refused: two client updates and one render update. Only the first is logged,
  // since the second leaves the logging to its caller and render drops are just counted. Counting
  // "[error]" as well catches a line with other wording.
  EXPECT_EQ(vc::test::countOf(vc::test::readFile(log), "Can't queue property"), 1u);
  EXPECT_EQ(vc::test::countOf(vc::test::readFile(log), "[error]"), 1u);
}

// An object with an array event, as a channel has newIQ: samples, a frequency and a rate.
struct arrayOwner : vc::asyncObject {
  // Without an executor the object stands for one made before the library was initialised.
  explicit arrayOwner(bool withExecutor = true) : asyncObject(withExecutor ? vc::makeSyncTask(nullptr) : nullptr) {}
  vc::bareEvent<void (*)(void*, double, int32_t)> newArray;
};

// What the front end got, read and freed through the array exports as a front end does.
struct delivery {
  std::vector<float> samples;
  double centre;
  int32_t rate;
};
// Global because the event takes a plain function pointer, which cannot carry state; each test
// clears it before use.
std::vector<delivery> delivered;

// Copies the samples out before the delete, because the header and its reference are gone after
// it.
void takeArray(void* header, double centre, int32_t rate) {
  auto* h = static_cast<vc::arrayHandle*>(header);
  const auto* data = static_cast<const float*>(floatArray_data(h));
  delivered.push_back({std::vector<float>(data, data + floatArray_size(h)), centre, rate});
  floatArray_delete(h);
}

struct arrayQueueCase {
  const char* name;
  clientUpdates::queue queue;
  void (clientUpdates::*run)();
  std::size_t slots;
};

const arrayQueueCase bothArrayQueues[] = {
    {"getUpdates", clientUpdates::queue::client, &clientUpdates::run, clientUpdates::updateSlots},
    {"getRenderUpdates", clientUpdates::queue::render, &clientUpdates::runRender, clientUpdates::renderSlots},
};

// Each array has its own length, value, centre and rate (2, 3 and 4 samples of 0, 0.5 and 1), so a
// swapped order or mixed-up arguments would show. The buffers kept in sent let the test see when
// the handle's reference has been let go.
TEST(clientUpdates, arraysReachTheBoundEventInPostOrderWithTheirArgumentsAndTheFrontEndFreesThem) {
  for (const auto& c : bothArrayQueues) {
    clientUpdates q;
    auto owner = std::make_shared<arrayOwner>();
    owner->newArray.bind(takeArray);
    delivered.clear();
    std::vector<vc::buff<float>> sent;
    for (int i = 0; i < 3; ++i) {
      sent.emplace_back(2 + i, 0.5f * static_cast<float>(i));
      ASSERT_TRUE(q.postArray(c.queue, owner->newArray, *owner, sent.back(), 1e6 * i, 48000 + i)) << c.name;
    }
    (q.*c.run)();
    ASSERT_EQ(delivered.size(), 3u) << c.name;
    for (int i = 0; i < 3; ++i) {
      const auto& d = delivered[static_cast<std::size_t>(i)];
      EXPECT_EQ(d.samples, std::vector<float>(2 + i, 0.5f * static_cast<float>(i))) << c.name;
      EXPECT_EQ(d.centre, 1e6 * i) << c.name;
      EXPECT_EQ(d.rate, 48000 + i) << c.name;
      // The front end's delete let go of the last reference beside the engine's own.
      EXPECT_EQ(sent[static_cast<std::size_t>(i)].array.use_count(), 1) << c.name;
    }
  }
}

// Of the four cases only the unbound one is accepted by the queue; the task then finds no callback
// when it runs. The other three are refused by postArray itself. In each case the sample count
// must come back to 1, or the array would leak.
TEST(clientUpdates, anArrayWhoseUpdateIsDroppedOrFindsItsEventUnboundIsFreedAndNeverDelivered) {
  struct failCase {
    const char* name;
    bool fullRing, unbindBeforeDelivery, withExecutor, shared;
    bool posted;
  };
  const failCase cases[] = {
      {"ring full", true, false, true, true, false},
      {"unbound before delivery", false, true, true, true, true},
      {"owner made before init", false, false, false, true, false},
      {"owner not shared", false, false, true, false, false},
  };
  for (const auto& c : bothArrayQueues) {
    for (const auto& f : cases) {
      clientUpdates q;
      delivered.clear();
      // Exactly one of the two pointers is set. With the unique_ptr the owner belongs to no
      // shared_ptr, which is the case postArray has to refuse.
      std::shared_ptr<arrayOwner> shared = f.shared ? std::make_shared<arrayOwner>(f.withExecutor) : nullptr;
      std::unique_ptr<arrayOwner> unshared = f.shared ? nullptr : std::make_unique<arrayOwner>(f.withExecutor);
      arrayOwner& owner = shared ? *shared : *unshared;
      owner.newArray.bind(takeArray);
      if (f.fullRing) {
        for (std::size_t i = 0; i + 1 < c.slots; ++i)
          ASSERT_TRUE(c.queue == clientUpdates::queue::render ? q.postRender(asTask([] {}, nullptr))
                                                              : q.post(asTask([] {}, nullptr)));
      }
      vc::buff<float> samples(4, 1.0f);
      EXPECT_EQ(q.postArray(c.queue, owner.newArray, owner, samples, 7e6, 96000), f.posted) << c.name << ", " << f.name;
      // Comes after the post and before the drain, so the array is already queued when its event
      // loses the callback.
      if (f.unbindBeforeDelivery) owner.newArray.bind(nullptr);
      (q.*c.run)();
      EXPECT_TRUE(delivered.empty()) << c.name << ", " << f.name;
      EXPECT_EQ(samples.array.use_count(), 1) << c.name << ", " << f.name;
    }
  }
}

}  // namespace
