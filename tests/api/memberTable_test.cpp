// A class of the test's own, given exports by the same table machinery as the library's classes,
// and driven the way a front end drives them: create, bind, set, getUpdates.
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <functional>
#include <chrono>
#include <climits>
#include <cmath>
#include <string>
#include <thread>
#include <vector>

#include "api/table.h"
#include "chain/vtrx.h"
#include "chain/vtrxProbe.h"
#include "files.h"
#include "runtime/ValueLabelItem.h"
#include "runtime/clientUpdates.h"
#include "runtime/vothreadPool.h"

namespace vc {

// Builds a gadget with properties, a collection, an event and methods, exports it through the
// table macro, and drives those exports from the cases below. A call through an export queues work
// on the object's executor, and what the gadget reports back waits until the test thread runs
// clientUpdates, so the recording vectors need no lock. The fixture holds both the handle, used as
// a front end would, and a shared pointer to the same object, used to look inside. A case
// therefore calls an export, then settle(), and after that compares the recorders, the object or
// the log.
class testGadget : public asyncObject {
 public:
  explicit testGadget(std::shared_ptr<syncTask> e) : asyncObject(std::move(e)) {
    // Counts what the property itself regards as a change, with no client binding involved. The
    // counter is atomic because the test thread reads it.
    Gain.onChange = [this] { gainChanges++; };
  }
  asyncProperty<int32_t> Level;
  asyncProperty<float> Gain;
  asyncProperty<std::string> Name;
  asyncProperty<std::shared_ptr<ValueLabelItem>> Item;
  asyncCollection<ValueLabelItem> Items;
  asyncEvent<std::string> Said;

  // Engine-side changes, as a driver or mode makes them.
  void publish(int32_t level, std::string name) {
    // Passing true as the second argument makes this an engine-side change, which is reported to a
    // bound callback; a set through the export is not.
    Level.set(level, true);
    Name.set(std::move(name), true);
  }
  void addItems(int32_t n) {
    // Numbering restarts at 0 on each call, so addItems(3) on an empty list gives Values 0, 1 and
    // 2 in that order. The items share the gadget's executor.
    for (int i = 0; i < n; ++i) Items.add(makeValueLabelItem(executor(), i, ("item" + std::to_string(i)).c_str()));
  }
  void say(std::string text) { Said.send(std::move(text)); }
  void adopt(std::shared_ptr<ValueLabelItem> item) { adopted = std::move(item); }

  std::shared_ptr<ValueLabelItem> adopted;  // on the executor; read after a barrier

  std::atomic<int> gainChanges{0};
};

}  // namespace vc

using vc::testGadget;

// A METHOD row lists the argument types of the C export, not those of the C++ method: const char*
// arrives as std::string and void* as a shared pointer to the item. In log lines arguments are
// counted from the handle, so the first one listed here is argument 2.
#define VC_TABLE_testGadget(X)                     \
  X(CREATE, testGadget, testGadget)                \
  X(RELEASE, testGadget)                           \
  X(PROP, testGadget, testGadget, Level)           \
  X(PROP, testGadget, testGadget, Gain)            \
  X(PROP, testGadget, testGadget, Name)            \
  X(PROP, testGadget, testGadget, Item)            \
  X(COLL, testGadget, testGadget, Items)           \
  X(EVENT, testGadget, testGadget, Said)           \
  X(METHOD, testGadget, testGadget, publish, int32_t, const char*) \
  X(METHOD, testGadget, testGadget, addItems, int32_t)             \
  X(METHOD, testGadget, testGadget, say, const char*)             \
  X(METHOD, testGadget, testGadget, adopt, void*)

// Makes the testGadget_ functions the cases call, such as testGadget_setLevel and
// testGadget_bindLevel.
VC_TABLE_testGadget(VC_GEN_EXPORT)

// The library's own item exports, linked in from its objects.
extern "C" void* ValueLabelItem_create();
// These declarations are written by hand, and C linkage carries no type information, so a
// signature that differs from the library's would still link.
extern "C" void ValueLabelItem_release(void*);
extern "C" void* vtrx_create();
extern "C" void vtrx_release(void*);
extern "C" void vtrx_setModulation(void*, void*);
extern "C" void vtrx_setrxagc(void*, void*);
extern "C" void* agc_create();
extern "C" void agc_release(void*);
extern "C" void* RawIQModDemod_create();
extern "C" void RawIQModDemod_release(void*);
extern "C" void asyncObject_bindEcho(void*, void (*)(int32_t));
extern "C" void asyncObject_Ping(void*, int32_t);

namespace {

using namespace std::chrono_literals;

std::vector<int32_t> levels;
std::vector<std::string> names, said;
std::vector<void*> itemHandles;
// Holds the change code and the item handle of each report. The handles belong to the test that
// receives them and are given back with ValueLabelItem_release.
std::vector<std::pair<uint64_t, void*>> listCalls;
void onLevel(int32_t v) { levels.push_back(v); }
void onName(const char* t) { names.emplace_back(t); }
void onSaid(const char* t) { said.emplace_back(t); }
void onItem(void* h) { itemHandles.push_back(h); }
void onList(uint64_t change, uint64_t index, void* h) {
  // The index is expected to be 0 even for the second or third item, so a receiver learns
  // positions from the order of the calls.
  EXPECT_EQ(index, 0u);
  listCalls.emplace_back(change, h);
}

class memberTable : public ::testing::Test {
 protected:
  void SetUp() override {
    // The recorders live at file level because the callbacks are plain function pointers, so they
    // would otherwise keep the entries of the previous case.
    levels.clear(), names.clear(), said.clear(), itemHandles.clear(), listCalls.clear();
    // The path is made from the name of the running test, since several cases count the lines in
    // their log.
    log = vc::test::tempLogPathForUnit(::testing::UnitTest::GetInstance()->current_test_info()->name());
    vc::initLibrary(log.c_str(), 1);
    h = testGadget_create();
    // This is a second owner, so the object outlives the release in TearDown until the fixture
    // itself is destroyed.
    obj = vc::handleAs<testGadget>(h);
  }
  void TearDown() override { testGadget_release(h); }

  // Pings through the object's executor (the gadget's by default): when Echo arrives, everything
  // queued before has run.
  void settle(void* through = nullptr) {
    // Static because the echo lambda is turned into a plain function pointer and cannot capture.
    static std::atomic<int> echoed;
    echoed = 0;
    through = through ? through : h;
    asyncObject_bindEcho(through, [](int32_t v) { echoed = v; });
    // The token grows across all cases, so a late echo from an earlier call cannot be taken for
    // this one.
    static int token = 0;
    const int mine = ++token;
    asyncObject_Ping(through, mine);
    // A lost echo ends in a failed assertion after 30 seconds instead of a hang.
    auto end = std::chrono::steady_clock::now() + 30s;
    while (echoed.load() != mine && std::chrono::steady_clock::now() < end) {
      // Callbacks run here, on the test thread; without this call the echo would not be delivered
      // and the loop would run out its time.
      vc::clientUpdates::process().run();
      std::this_thread::sleep_for(1ms);
    }
    // A failed ASSERT returns from settle() alone, and the calling test goes on.
    ASSERT_EQ(echoed.load(), mine);
    vc::clientUpdates::process().run();
  }

  std::string log;
  void* h = nullptr;
  std::shared_ptr<testGadget> obj;
};

// The bound callback stays silent for the client's 5, and binding again does not bring it up
// either. The engine's 9 is reported at once to the existing binding, and a later bind replays it.
TEST_F(memberTable, clientSetsAreNeverEchoedNorReplayedButEnginePublishedValuesAre) {
  testGadget_bindLevel(h, onLevel);
  testGadget_setLevel(h, 5);
  settle();
  EXPECT_EQ(obj->Level.get(), 5);
  EXPECT_TRUE(levels.empty());
  testGadget_bindLevel(h, onLevel);
  settle();
  EXPECT_TRUE(levels.empty());

  testGadget_publish(h, 9, "nine");
  settle();
  EXPECT_EQ(levels, std::vector<int32_t>{9});
  // Name had no callback when "nine" was published, so what arrives here is the replay made by the
  // bind.
  testGadget_bindName(h, onName);
  settle();
  EXPECT_EQ(names, std::vector<std::string>{"nine"});
  // Emptied first, so that the 9 found below can come only from the new bind and not from the
  // earlier report.
  levels.clear();
  testGadget_bindLevel(h, onLevel);
  settle();
  EXPECT_EQ(levels, std::vector<int32_t>{9});
}

// The values published are 1, 1 and 2. The second equals the current value and is no change, which
// leaves the reports 1 and 2.
TEST_F(memberTable, aBoundPropertyIsNotifiedOncePerEngineChange) {
  testGadget_bindLevel(h, onLevel);
  testGadget_publish(h, 1, "a");
  testGadget_publish(h, 1, "a");
  testGadget_publish(h, 2, "b");
  settle();
  EXPECT_EQ(levels, (std::vector<int32_t>{1, 2}));
}

// Both changes are queued before the first update pass can run. If a notification read the
// property on delivery, "second" would show up twice.
TEST_F(memberTable, aTextNotificationCarriesTheTextAsItWasWhenChanged) {
  testGadget_bindName(h, onName);
  testGadget_publish(h, 1, "first");
  testGadget_publish(h, 2, "second");
  settle();
  EXPECT_EQ(names, (std::vector<std::string>{"first", "second"}));
}

TEST_F(memberTable, textArgumentsAreCopiedAtTheCall) {
  char buffer[16] = "alpha";
  testGadget_setName(h, buffer);
  // Overwrites the buffer while the set may still be waiting on the executor. A kept pointer would
  // let Name become "omega" or, after the next write to the buffer, empty.
  std::snprintf(buffer, sizeof buffer, "%s", "omega");
  testGadget_say(h, buffer);
  buffer[0] = 0;
  settle();
  testGadget_bindSaid(h, onSaid);
  testGadget_say(h, "late");
  settle();
  EXPECT_EQ(obj->Name.get(), "alpha");
  EXPECT_EQ(said, std::vector<std::string>{"late"});  // raised before the bind: dropped
  testGadget_setName(h, nullptr);                      // refused, not dereferenced
  settle();
  EXPECT_EQ(obj->Name.get(), "alpha");
}

// NaN compares unequal to everything, itself included. Both NaN sets count, so does the step from
// NaN to 1, and the repeated 1 does not, which makes 3.
TEST_F(memberTable, aNanSetAlwaysCountsAsAChange) {
  testGadget_setGain(h, NAN);
  testGadget_setGain(h, NAN);
  testGadget_setGain(h, 1.0f);
  testGadget_setGain(h, 1.0f);
  settle();
  EXPECT_EQ(obj->gainChanges.load(), 3);
}

// Object properties differ from plain values here: an item set by the client is reported on bind,
// whereas a number set by the client is not.
TEST_F(memberTable, anObjectPropertyIsReplayedAfterAClientSetWithANewHandle) {
  void* item = ValueLabelItem_create();
  testGadget_setItem(h, item);
  ValueLabelItem_release(item);  // the set took its own reference at the call
  settle();
  testGadget_bindItem(h, onItem);
  settle();
  ASSERT_EQ(itemHandles.size(), 1u);
  // The old handle is compared as a bare value, having been released above. The new one leads to
  // the same object and needs a release of its own.
  EXPECT_NE(itemHandles[0], item);
  EXPECT_EQ(vc::handleAs<vc::asyncObject>(itemHandles[0]), obj->Item.get());
  ValueLabelItem_release(itemHandles[0]);
}

TEST_F(memberTable, collectionBindReplaysEachItemAsAnAppendInOrder) {
  testGadget_addItems(h, 3);
  settle();
  testGadget_bindItems(h, onList);
  settle();
  ASSERT_EQ(listCalls.size(), 3u);
  for (size_t i = 0; i < 3; ++i) {
    // Code 3 is an append, the same code a client passes to testGadget_setItems to add an item.
    EXPECT_EQ(listCalls[i].first, 3u);
    auto item = vc::handleAs<vc::ValueLabelItem>(listCalls[i].second);
    ASSERT_TRUE(item);
    EXPECT_EQ(item->Value.get(), static_cast<int32_t>(i));
    ValueLabelItem_release(listCalls[i].second);
  }
  testGadget_addItems(h, 1);  // an engine append while bound is reported
  settle();
  ASSERT_EQ(listCalls.size(), 4u);
  ValueLabelItem_release(listCalls[3].second);
}

// The arguments of setItems are the change code, the index and the item. The codes used are 0 for
// replace, 3 for append and 4 for clear, and the list keeps its state from one step to the next,
// so the expected sizes build on each other.
TEST_F(memberTable, collectionChangeCodes) {
  testGadget_addItems(h, 2);
  void* extra = ValueLabelItem_create();
  auto extraObj = vc::handleAs<vc::asyncObject>(extra);
  testGadget_setItems(h, 0, 5, extra);  // replace beyond the end grows to 2*5 entries
  settle();
  ASSERT_EQ(obj->Items.size(), 10u);
  EXPECT_EQ(obj->Items[5], extraObj);
  // Of the ten entries, 0 and 1 keep the engine's items and 5 holds the new one. The growth leaves
  // 2 to 4 and 6 to 9 empty.
  for (size_t i = 2; i < 10; ++i) {
    if (i == 5) continue;
    EXPECT_FALSE(obj->Items[i]) << i;
  }

  testGadget_setItems(h, 3, 0, extra);  // append
  testGadget_setItems(h, 9, 0, extra);  // unknown code: nothing
  settle();
  // The append takes the list from 10 to 11 entries, and the call with code 9 adds nothing.
  EXPECT_EQ(obj->Items.size(), 11u);

  testGadget_setItems(h, 0, -1, extra);  // negative index: the length error is logged, list unchanged
  settle();
  EXPECT_EQ(obj->Items.size(), 11u);
  EXPECT_NE(vc::test::readFile(log).find("processPropertySetQueue"), std::string::npos);

  testGadget_setItems(h, 4, 0, extra);  // clear
  settle();
  EXPECT_EQ(obj->Items.size(), 0u);
  testGadget_setItems(h, 0, 0, extra);  // replace at 0 on an empty list: no room, nothing written
  settle();
  EXPECT_EQ(obj->Items.size(), 0u);
  testGadget_bindItems(h, onList);
  settle();
  EXPECT_TRUE(listCalls.empty());  // client changes are never reported back

  // The list is bound by now, so these engine appends can deliver handles. They are released at
  // the end of the case.
  testGadget_addItems(h, 2);
  testGadget_resetItems(h);
  settle();
  EXPECT_EQ(obj->Items.size(), 0u);
  ValueLabelItem_release(extra);
  for (auto& c : listCalls) ValueLabelItem_release(c.second);
}

TEST_F(memberTable, aReplaceWhoseGrowthCannotBeHonouredIsRefusedWithOneLineAndChangesNothing) {
  testGadget_addItems(h, 2);
  void* extra = ValueLabelItem_create();
  // Growth is to twice the index: up to 2^20 entries is honoured, beyond it or below 0 nothing.
  for (const int32_t index : {-1, INT_MIN, INT_MAX, (1 << 19) + 1, 1 << 22}) {
    // (1 << 19) + 1 is 524289, which doubles to 1048578, just past the limit of 1048576. Doubling
    // INT_MAX would not even fit in 32 bits.
    testGadget_setItems(h, 0, index, extra);
    settle();
    EXPECT_EQ(obj->Items.size(), 2u) << index;
    const std::string line =
        "processPropertySetQueue collection replace at index " + std::to_string(index) + " refused testGadget.Items.set";
    // The index is part of the searched text, so each pass of the loop finds its own line and not
    // those of earlier passes.
    EXPECT_EQ(vc::test::countOf(vc::test::readFile(log), line), 1u) << index;
  }
  // The largest index accepted: 524288 doubles to exactly 1048576 entries.
  testGadget_setItems(h, 0, 1 << 19, extra);
  settle();
  EXPECT_EQ(obj->Items.size(), std::size_t{1} << 20);
  ValueLabelItem_release(extra);
}

TEST_F(memberTable, aBindThatFindsTheUpdateRingFullLogsItsDroppedItemsOnceWithTheirCount) {
  void* extra = ValueLabelItem_create();
  testGadget_setItems(h, 0, 35000, extra);  // 70000 entries, more than one producer's ring holds
  settle();
  ASSERT_EQ(obj->Items.size(), 70000u);
  // The drop counter belongs to the process-wide queue, so the case measures a difference and not
  // an absolute value.
  const auto droppedBefore = vc::clientUpdates::process().droppedUpdates();
  testGadget_bindItems(h, onList);  // this thread's ring takes 65536 of them
  // The bind queues its replay on the calling thread before it returns, so no settle() is needed:
  // 70000 - 65536 = 4464 entries were dropped.
  EXPECT_EQ(vc::clientUpdates::process().droppedUpdates() - droppedBefore, 4464u);
  const auto text = vc::test::readFile(log);
  EXPECT_EQ(vc::test::countOf(text, "Can't queue property"), 1u);
  EXPECT_EQ(vc::test::countOf(text, "4464 of 70000 items"), 1u);
  vc::clientUpdates::process().run();
  // Empty entries are replayed like filled ones. The list holds a single real item, yet there is
  // one call for each update that found room.
  EXPECT_EQ(listCalls.size(), 65536u);
  for (auto& c : listCalls) ValueLabelItem_release(c.second);
  ValueLabelItem_release(extra);
}

// The fixture's gadget must come out untouched. The calls aim at null, at an item, at a gadget
// released twice, or pass a gadget where an item is wanted, so Level stays 0 and Item stays empty.
TEST_F(memberTable, nullReleasedOrWrongClassHandlesDoNothing) {
  testGadget_setLevel(nullptr, 1);
  testGadget_bindLevel(nullptr, onLevel);
  testGadget_release(nullptr);
  void* other = ValueLabelItem_create();
  testGadget_setLevel(other, 3);  // not a testGadget
  testGadget_setItem(h, h);       // not a ValueLabelItem
  void* gone = testGadget_create();
  testGadget_release(gone);
  testGadget_release(gone);
  testGadget_setLevel(gone, 4);
  testGadget_publish(gone, 1, "x");
  settle();
  EXPECT_EQ(obj->Level.get(), 0);
  EXPECT_FALSE(obj->Item.get());
  ValueLabelItem_release(other);
}

// A handle argument that holds no object of the class the member wants is refused at the call with
// one line naming the export and the argument; null is refused without one.
TEST_F(memberTable, aReleasedOrWrongClassHandleArgumentIsRefusedWithOneLineAndChangesNothing) {
  // Puts one item in the property, the collection and the adopted pointer, so that a refused call
  // has something to disturb in all three places.
  void* item = ValueLabelItem_create();
  testGadget_setItem(h, item);
  testGadget_setItems(h, 3, 0, item);
  testGadget_adopt(h, item);
  void* released = ValueLabelItem_create();
  ValueLabelItem_release(released);
  settle();
  const auto kept = vc::handleAs<vc::ValueLabelItem>(item);
  // One refused call: a label for failure messages, the call itself, and the log text it must
  // leave.
  struct row {
    const char* call;
    std::function<void()> make;
    const char* line;  // null: no line
  };
  const row rows[] = {
      {"set, wrong class", [&] { testGadget_setItem(h, h); }, "testGadget_setItem: argument 2 is released or of the wrong class"},
      {"set, released", [&] { testGadget_setItem(h, released); }, "testGadget_setItem: argument 2 is released or of the wrong class"},
      {"set, null", [&] { testGadget_setItem(h, nullptr); }, nullptr},
      {"collection set, wrong class", [&] { testGadget_setItems(h, 3, 0, h); },
       "testGadget_setItems: argument 4 is released or of the wrong class"},
      {"method, released", [&] { testGadget_adopt(h, released); }, "testGadget_adopt: argument 2 is released or of the wrong class"},
      {"method, wrong class", [&] { testGadget_adopt(h, h); }, "testGadget_adopt: argument 2 is released or of the wrong class"},
  };
  for (const auto& r : rows) {
    // The log is read before and after the call so that the line count shows exactly what this row
    // wrote. An additional line of any other text fails the row too.
    const auto before = vc::test::readFile(log);
    r.make();
    // Lets anything the call queued take effect before the state is checked; a wrongly accepted
    // handle would show up only then.
    settle();
    const auto after = vc::test::readFile(log);
    EXPECT_EQ(std::count(after.begin(), after.end(), '\n') - std::count(before.begin(), before.end(), '\n'), r.line ? 1 : 0) << r.call;
    if (r.line) {
      EXPECT_EQ(vc::test::countOf(after, r.line) - vc::test::countOf(before, r.line), 1u) << r.call;
    }
    EXPECT_EQ(obj->Item.get(), kept) << r.call;
    EXPECT_EQ(obj->Items.size(), 1u) << r.call;
    EXPECT_EQ(obj->adopted, kept) << r.call;
  }
  ValueLabelItem_release(item);
}

TEST_F(memberTable, aChannelKeepsItsModeAndAgcWhenGivenAHandleOfAnotherClass) {
  void* channel = vtrx_create();
  void* mode = RawIQModDemod_create();
  void* gain = agc_create();
  void* releasedMode = RawIQModDemod_create();
  RawIQModDemod_release(releasedMode);
  vtrx_setModulation(channel, mode);
  vtrx_setrxagc(channel, gain);
  // The barrier has to go through the channel, because the sets above were queued on its executor
  // and not on the gadget's.
  settle(channel);
  const auto ch = vc::handleAs<vc::vtrx>(channel);
  // These shared pointers keep both objects alive and serve as the identities to compare with
  // after each refused call.
  const auto keptMode = vc::vtrxProbe(*ch).mode();
  const auto keptAgc = ch->rxagc.get();
  ASSERT_TRUE(keptMode);
  ASSERT_TRUE(keptAgc);
  struct row {
    std::function<void()> make;
    const char* line;
  };
  const row rows[] = {
      {[&] { vtrx_setModulation(channel, gain); }, "vtrx_setModulation: argument 2 is released or of the wrong class"},
      {[&] { vtrx_setModulation(channel, releasedMode); }, "vtrx_setModulation: argument 2 is released or of the wrong class"},
      {[&] { vtrx_setrxagc(channel, mode); }, "vtrx_setrxagc: argument 2 is released or of the wrong class"},
  };
  for (const auto& r : rows) {
    // The first two rows expect the same text, so the check is for one more occurrence than
    // before, not for a total of one.
    const auto before = vc::test::countOf(vc::test::readFile(log), r.line);
    r.make();
    settle(channel);
    EXPECT_EQ(vc::test::countOf(vc::test::readFile(log), r.line), before + 1) << r.line;
    EXPECT_EQ(vc::vtrxProbe(*ch).mode(), keptMode) << r.line;
    EXPECT_EQ(ch->rxagc.get(), keptAgc) << r.line;
  }
  agc_release(gain);
  RawIQModDemod_release(mode);
  vtrx_release(channel);
}

}  // namespace
