// The library driven exactly as a front end drives it: dlopen, init, create, bind, set,
// getUpdates. Each case runs in a process of its own (ctest), so init state never leaks.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <string>

#include "files.h"
#include "frontend.h"

namespace {

using vc::test::Library;
using vc::test::Recorder;

using createFn = void*();
using releaseFn = void(void*);
using bindIntFn = void(void*, void (*)(int32_t));
using bindTextFn = void(void*, void (*)(const char*));
using setIntFn = void(void*, int32_t);
using setTextFn = void(void*, const char*);
using listCallback = void (*)(uint64_t, uint64_t, void*);
using bindListFn = void(void*, listCallback);

Recorder<int32_t> echoes, deletes, values;
Recorder<std::string> labels;
void onEcho(int32_t v) { echoes.add(v); }
void onDeleted(int32_t v) { deletes.add(v); }
void onValue(int32_t v) { values.add(v); }
void onLabel(const char* t) { labels.add(t); }

class frontEnd : public ::testing::Test {
 protected:
  void SetUp() override {
    log = vc::test::tempLogPath("fe");
    std::remove(log.c_str());
    lib.init(log, 1);
  }
  Library lib;
  std::string log;
};

TEST_F(frontEnd, pingDeliversEchoInOrderAndNothingWhenEchoIsUnbound) {
  void* h = lib.sym<createFn>("asyncObject_create")();
  auto ping = lib.sym<setIntFn>("asyncObject_Ping");
  ping(h, 1);  // nothing bound yet: delivers nothing
  // Objects of create exports share one executor: g's echo arrives after h's update has run.
  void* g = lib.sym<createFn>("asyncObject_create")();
  static Recorder<int32_t> gEchoes;
  lib.sym<bindIntFn>("asyncObject_bindEcho")(g, [](int32_t v) { gEchoes.add(v); });
  ping(g, 99);
  ASSERT_TRUE(lib.pumpUntil([] { return gEchoes.size() == 1; }));
  lib.sym<bindIntFn>("asyncObject_bindEcho")(h, onEcho);
  ping(h, 7);
  ping(h, 8);
  ASSERT_TRUE(lib.echoBarrier(g));  // g shares h's executor
  EXPECT_EQ(echoes.items(), (std::vector<int32_t>{7, 8}));
  lib.sym<releaseFn>("asyncObject_release")(h);
  lib.sym<releaseFn>("asyncObject_release")(g);
}

TEST_F(frontEnd, deletedArrivesExactlyOnceAfterTheLastHandleGoes) {
  auto create = lib.sym<createFn>("asyncObject_create");
  auto release = lib.sym<releaseFn>("asyncObject_release");
  void* quiet = create();
  release(quiet);  // Deleted unbound: nothing
  void* h = create();
  lib.sym<bindIntFn>("asyncObject_bindDeleted")(h, onDeleted);
  lib.sym<setIntFn>("asyncObject_Ping")(h, 3);  // a pending task keeps the object alive
  release(h);
  ASSERT_TRUE(lib.pumpUntil([] { return deletes.size() == 1; }));
  void* other = create();  // on the same executor
  ASSERT_TRUE(lib.echoBarrier(other));
  EXPECT_EQ(deletes.items(), std::vector<int32_t>{1});
  release(other);
  release(h);  // released twice: ignored
}

TEST_F(frontEnd, valueLabelItemSetsRunOnTheExecutorAndAreNeverEchoed) {
  void* h = lib.sym<createFn>("ValueLabelItem_create")();
  lib.sym<bindIntFn>("ValueLabelItem_bindValue")(h, onValue);
  lib.sym<bindTextFn>("ValueLabelItem_bindLabel")(h, onLabel);
  char text[] = "20m band";
  lib.sym<setTextFn>("ValueLabelItem_setLabel")(h, text);
  text[0] = 'X';
  lib.sym<setIntFn>("ValueLabelItem_setValue")(h, 14);
  ASSERT_TRUE(lib.echoBarrier(h));
  // A later bind replays nothing: client sets are not published.
  lib.sym<bindIntFn>("ValueLabelItem_bindValue")(h, onValue);
  lib.sym<bindTextFn>("ValueLabelItem_bindLabel")(h, onLabel);
  ASSERT_TRUE(lib.echoBarrier(h));
  EXPECT_EQ(values.size(), 0u);
  EXPECT_EQ(labels.size(), 0u);
  lib.sym<releaseFn>("ValueLabelItem_release")(h);
}

TEST_F(frontEnd, releasingRightAfterASetStillRunsTheSet) {
  // Items of a device list carry published values, so a later bind shows what a set did.
  auto bindOutputs = lib.sym<bindListFn>("Wireless_bindoutputDevices");
  auto releaseItem = lib.sym<releaseFn>("ValueLabelItem_release");
  void* w = lib.sym<createFn>("Wireless_create")();
  static Recorder<void*> listed;
  const listCallback onListed = [](uint64_t, uint64_t, void* item) { listed.add(item); };
  bindOutputs(w, onListed);
  ASSERT_TRUE(lib.echoBarrier(w));  // the items run on w's executor
  ASSERT_FALSE(listed.items().empty());
  lib.sym<setTextFn>("ValueLabelItem_setLabel")(listed.items()[0], "renamed");
  for (void* item : listed.items()) releaseItem(item);
  listed.clear();
  bindOutputs(w, onListed);
  ASSERT_TRUE(lib.echoBarrier(w));
  ASSERT_FALSE(listed.items().empty());
  lib.sym<bindTextFn>("ValueLabelItem_bindLabel")(listed.items()[0], onLabel);
  ASSERT_TRUE(lib.echoBarrier(w));
  EXPECT_EQ(labels.items(), std::vector<std::string>{"renamed"});
  for (void* item : listed.items()) releaseItem(item);
  lib.sym<releaseFn>("Wireless_release")(w);

  // An object whose only handle went right after its set and a ping lives until their updates
  // have run: its Echo comes first, then its Deleted.
  static Recorder<std::string> notices;
  void* h = lib.sym<createFn>("ValueLabelItem_create")();
  lib.sym<bindIntFn>("asyncObject_bindEcho")(h, [](int32_t v) { notices.add("echo " + std::to_string(v)); });
  lib.sym<bindIntFn>("asyncObject_bindDeleted")(h, [](int32_t v) { notices.add("deleted " + std::to_string(v)); });
  lib.sym<setTextFn>("ValueLabelItem_setLabel")(h, "x");
  lib.sym<setIntFn>("asyncObject_Ping")(h, 5);
  releaseItem(h);
  ASSERT_TRUE(lib.pumpUntil([] { return notices.size() == 2; }));
  EXPECT_EQ(notices.items(), (std::vector<std::string>{"echo 5", "deleted 1"}));
}

TEST_F(frontEnd, nullAndReleasedHandlesDoNothing) {
  auto create = lib.sym<createFn>("asyncObject_create");
  auto release = lib.sym<releaseFn>("asyncObject_release");
  auto ping = lib.sym<setIntFn>("asyncObject_Ping");
  auto bindEcho = lib.sym<bindIntFn>("asyncObject_bindEcho");
  // Bound first, and kept alive after its handle goes by a pending ping: anything that still
  // reached the object through the released handle would show.
  void* h = create();
  bindEcho(h, onEcho);
  ping(h, 1);
  release(h);
  ping(h, 2);
  bindEcho(h, nullptr);
  release(h);
  release(nullptr);
  ping(nullptr, 3);
  bindEcho(nullptr, onEcho);
  lib.sym<setTextFn>("ValueLabelItem_setLabel")(nullptr, "x");
  void* other = create();  // on the same executor
  ASSERT_TRUE(lib.echoBarrier(other));
  EXPECT_EQ(echoes.items(), std::vector<int32_t>{1});
  release(other);
}

TEST_F(frontEnd, initLogsInfoInMode1AndASecondInitKeepsTheFirstSetUp) {
  const std::string second = vc::test::tempLogPath("second");
  lib.init(second, 0);
  void* h = lib.sym<createFn>("asyncObject_create")();
  ASSERT_TRUE(lib.echoBarrier(h));  // the library still works
  const auto text = vc::test::readFile(log);
  EXPECT_NE(text.find("[error] init logger with name 'vc' already exists"), std::string::npos);
  EXPECT_NE(text.find("[vc] [error]"), std::string::npos);
  EXPECT_FALSE(vc::test::readFile(second).size());
  lib.sym<releaseFn>("asyncObject_release")(h);
}

// Init variants and behaviour before init, each on a library no one has initialised.
struct initCase : ::testing::Test {
  Library lib;
};

TEST_F(initCase, appendsToAnExistingLogAndLogsOnlyErrorsOutsideMode1) {
  const std::string log = vc::test::tempLogPath("append");
  {
    FILE* f = std::fopen(log.c_str(), "w");
    std::fputs("earlier line\n", f);
    std::fclose(f);
  }
  lib.init(log, 2);
  // An info line that mode 2 must not write, and an error line it must.
  void* h = lib.sym<createFn>("ValueLabelItem_create")();
  lib.sym<setTextFn>("ValueLabelItem_setLabel")(h, nullptr);  // refused, nothing logged at info
  lib.sym<void(const char*, int)>("init")(log.c_str(), 1);     // error: logger exists
  const auto text = vc::test::readFile(log);
  EXPECT_EQ(text.rfind("earlier line\n", 0), 0u);
  EXPECT_NE(text.find("already exists"), std::string::npos);
  EXPECT_EQ(text.find("[info]"), std::string::npos);
}

TEST_F(initCase, aLogPathThatCannotBeOpenedLeavesTheLibraryUninitialisedAndAlive) {
  lib.init("/nonexistent-dir/x/log.txt", 1);
  lib.getUpdates();
  lib.getRenderUpdates();
  const std::string log = vc::test::tempLogPath("after_bad");
  lib.init(log, 1);  // a later init with a good path still works
  void* h = lib.sym<createFn>("asyncObject_create")();
  lib.sym<bindIntFn>("asyncObject_bindEcho")(h, onEcho);
  lib.sym<setIntFn>("asyncObject_Ping")(h, 5);
  ASSERT_TRUE(lib.pumpUntil([] { return echoes.size() == 1; }));
}

TEST_F(initCase, beforeInitSetsAreLoggedToTheConsoleAndDropped) {
  lib.getUpdates();  // before init: nothing, no crash
  lib.getRenderUpdates();
  // The console logger writes to standard output; catch it in a file.
  const std::string out = vc::test::tempLogPath("stdout");
  fflush(stdout);
  int saved = dup(1);
  int fd = open(out.c_str(), O_CREAT | O_TRUNC | O_WRONLY, 0600);
  dup2(fd, 1);
  void* h = lib.sym<createFn>("ValueLabelItem_create")();
  lib.sym<setIntFn>("ValueLabelItem_setValue")(h, 1);
  lib.sym<setIntFn>("asyncObject_Ping")(h, 1);
  fflush(stdout);
  dup2(saved, 1);
  close(fd);
  close(saved);
  const auto text = vc::test::readFile(out);
  EXPECT_NE(text.find("queueSetItem null taskgroup ValueLabelItem.Value.set"), std::string::npos);
  EXPECT_NE(text.find("queueSetItem null taskgroup asyncObject.Ping()"), std::string::npos);
  lib.sym<releaseFn>("ValueLabelItem_release")(h);
}

}  // namespace
