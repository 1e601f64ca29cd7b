// The host program against a harness that plays the library's side of the bridge.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <cstring>
#include <memory>
#include <stdexcept>
#include <string>
#include <vector>

#include "eventually.h"
#include "extioTestSupport.h"
#include "files.h"
#include "radios/extio/extioBridge.h"
#include "testPattern.h"

namespace {

using namespace std::chrono_literals;
namespace bridge = vc::extio;
using vc::extio_test::documentsTree;
using vc::extio_test::hostProcess;
using vc::extio_test::lines;
using vc::extio_test::uniqueKey;

// The library's side: makes the three objects, reads the ring and talks over the queues.
class engineSide {
 public:
  explicit engineSide(std::string key) : key_(std::move(key)) {
    block_ = bridge::sharedBlockMapping::create(key_);
    fromHost_ = bridge::bridgeQueue::create(bridge::queueToLibraryName(key_));
    toHost_ = bridge::bridgeQueue::create(bridge::queueToHostName(key_));
  }
  // Closes the mapping and the queues before removing their names, so that nothing is left in
  // /dev/shm for a later run.
  ~engineSide() {
    block_.reset();
    fromHost_.reset();
    toHost_.reset();
    for (const auto& n : {key_, bridge::queueToLibraryName(key_), bridge::queueToHostName(key_)}) bridge::removeShared(n);
  }

  bridge::driverSharedBlock& block() { return block_->block(); }
  void send(const bridge::driverMessage& m) { ASSERT_TRUE(toHost_->send(m)); }
  void command(int32_t id) { send(bridge::commandMessage(id)); }

  // The host's messages up to and including the next end marker.
  std::vector<bridge::driverMessage> untilMarker() {
    // Collects messages until a command with the marker id arrives. An empty 200 ms wait is not an
    // error; only 30 s without a marker throws, which fails the test instead of hanging it.
    std::vector<bridge::driverMessage> got;
    const auto end = std::chrono::steady_clock::now() + 30s;
    while (std::chrono::steady_clock::now() < end) {
      auto m = fromHost_->receive(200ms);
      if (!m) continue;
      got.push_back(*m);
      if (m->kind == bridge::kindCommand && m->id == bridge::cmdMarker) return got;
    }
    throw std::runtime_error("no end marker from the host");
  }
  // A zero timeout only looks at the queue, so the answer is final only once the host has ended.
  bool nothingMoreFromHost() { return !fromHost_->receive(0ms); }

  // The next slot's bytes, taken as the library takes them, with keep-alives while waiting.
  std::vector<unsigned char> nextSlot(std::size_t pairBytes) {
    // Takes the filled count first and the lock second, then copies the slot before posting either
    // semaphore, because the host may overwrite the slot as soon as it counts as free.
    auto& b = block();
    take(b.filledSem);
    take(b.lockSem);
    // The block size can be larger than a slot holds: for 100000 pairs the host still reports
    // 100000, and the clamp keeps the copy inside the slot.
    const int32_t n = std::clamp(vc::loadShared(b.blockSize), 0, bridge::maxBlockPairs);
    std::vector<unsigned char> bytes(b.ring[slot_], b.ring[slot_] + static_cast<std::size_t>(n) * pairBytes);
    // The index carries on across a pause and a new start, as the host's position in the ring
    // does.
    slot_ = (slot_ + 1) % bridge::ringSlots;
    bridge::semPost(b.lockSem);
    bridge::semPost(b.freeSem);
    return bytes;
  }

 private:
  void take(int32_t& sem) {
    const auto end = std::chrono::steady_clock::now() + 30s;
    while (!bridge::semWait(sem, std::chrono::steady_clock::now() + 200ms)) {
      if (std::chrono::steady_clock::now() > end) throw std::runtime_error("no slot from the host");
      // The host ends after five seconds without a message, so a long wait for a slot has to keep
      // sending something.
      command(bridge::cmdKeepAlive);
    }
  }

  std::string key_;
  std::unique_ptr<bridge::sharedBlockMapping> block_;
  std::unique_ptr<bridge::bridgeQueue> fromHost_;
  std::unique_ptr<bridge::bridgeQueue> toHost_;
  int32_t slot_ = 0;
};

// The bytes a test driver of this type delivers for pairs [first, first + count).
std::vector<unsigned char> patternBytes(int type, uint64_t first, std::size_t count, int32_t amplitude) {
  using namespace vc::extio_test;
  std::vector<unsigned char> out;
  auto put = [&](const void* p, std::size_t n) {
    const auto* b = static_cast<const unsigned char*>(p);
    out.insert(out.end(), b, b + n);
  };
  // The index counts pairs since the driver's first one and not since the start of a slot, so a
  // lost or repeated block makes the comparison fail.
  for (uint64_t j = first; j < first + count; ++j) {
    for (int32_t v : {patternI(j, amplitude), patternQ(j, amplitude)}) {
      if (type == 3) {
        const int16_t s = static_cast<int16_t>(v);
        put(&s, 2);
      } else if (type == 5) {
        // For example 1000 is 0x0003E8 and gives the bytes E8 03 00; a negative value keeps its
        // sign in the third byte.
        put(&v, 3);  // little-endian: the low three bytes
      } else if (type == 7) {
        const float f = patternFloat(v);
        put(&f, 4);
      } else {
        put(&v, 4);
      }
    }
  }
  return out;
}

// One run of the host with a single driver. The engine is declared before the host process, so the
// shared objects exist when the host looks for them, and they are removed only after the process
// object is gone.
struct hostRun {
  hostRun(const std::string& tag, const std::string& driver, std::map<std::string, std::string> env)
      : docs(tag), key(uniqueKey(tag)), engine(key) {
    docs.addDriver(driver, key);
    callLog = (docs.tree.root() / "calls.log").string();
    // These two entries are set last and so replace whatever a test passed under the same names.
    env["XDG_DOCUMENTS_DIR"] = docs.documents.string();
    env["EXTIO_TEST_LOG"] = callLog;
    host = std::make_unique<hostProcess>(std::vector<std::string>{"Run", key}, env, docs.tree.root());
  }
  std::vector<std::string> calls() const { return lines(vc::test::readFile(callLog)); }
  std::vector<std::string> errorLines() const { return lines(host->errors(), "\r\n"); }

  documentsTree docs;
  std::string key;
  engineSide engine;
  std::string callLog;
  std::unique_ptr<hostProcess> host;
};

// Stops at the field's end when there is no terminating NUL.
std::string text(const char* field, std::size_t size) { return std::string(field, strnlen(field, size)); }

// True when want appears in have in the same order, other lines between allowed.
bool inOrder(const std::vector<std::string>& have, const std::vector<std::string>& want) {
  // The search goes on behind the last match, so a line wanted twice must also appear twice:
  // "StartHW ", "StopHW ", "StartHW " needs two separate starts.
  auto it = have.begin();
  for (const auto& w : want) {
    it = std::find(it, have.end(), w);
    if (it == have.end()) return false;
    ++it;
  }
  return true;
}

TEST(extioHost, hostsADriverFromReadyToTheSettingsReport) {
  constexpr int32_t amplitude = 1000;
  constexpr std::size_t pairs = 1000;
  constexpr int blocks = 25;
  hostRun run("Run", "ExtIO_Test.dll",
              {{"EXTIO_TEST_BLOCK", std::to_string(pairs)}, {"EXTIO_TEST_BLOCKS", std::to_string(blocks)}});
  auto& engine = run.engine;
  auto& b = engine.block();

  // The host reports ready with two entries for its own toggles and then the end marker, three
  // messages in all.
  const auto ready = engine.untilMarker();
  ASSERT_EQ(ready.size(), 3u);
  EXPECT_EQ(ready[0].kind, bridge::kindSettingEntry);
  EXPECT_EQ(ready[0].id, 10);
  EXPECT_EQ(text(ready[0].name, 32), "Toggle GUI");
  EXPECT_EQ(text(ready[0].text, 128), "Toggle GUI");
  EXPECT_EQ(ready[1].id, 11);
  EXPECT_EQ(text(ready[1].name, 32), "Toggle pause");
  EXPECT_EQ(text(ready[1].text, 128), "Toggle pause");
  EXPECT_EQ(vc::loadShared(b.sampleType), 3);

  // The LO is stored before the start command is sent, because the host passes the stored value to
  // the driver's start call.
  vc::storeShared<int64_t>(b.loFrequency, 7100003);
  engine.send(bridge::setSettingMessage(1, "12"));
  engine.send(bridge::setSettingMessage(3, "x"));
  engine.command(bridge::cmdStart);
  // 25 blocks go round the ring of ten slots two and a half times, so the wrap to slot 0 is
  // covered as well.
  for (int k = 0; k < blocks; ++k) {
    ASSERT_EQ(engine.nextSlot(4), patternBytes(3, k * pairs, pairs, amplitude)) << "slot " << k;
    // The first message after the first start retunes to the LO the start call already had.
    if (k == 0) engine.command(bridge::cmdKeepAlive);
  }
  EXPECT_EQ(vc::loadShared(b.blockSize), 1000);
  EXPECT_EQ(vc::loadShared(b.sampleRate), 2400000);
  EXPECT_EQ(vc::loadShared(b.running), 1);

  // The host reads the LO when it handles a message, so the first retune must have happened
  // before the LO moves again.
  ASSERT_TRUE(vc::test::eventually([&] {
    const auto c = run.calls();
    return std::find(c.begin(), c.end(), "SetHWLO64 7100003") != c.end();
  }));
  vc::storeShared<int64_t>(b.loFrequency, 14000000);
  engine.command(bridge::cmdKeepAlive);
  engine.command(bridge::cmdToggleGui);
  engine.command(bridge::cmdPause);
  // Waits until the host has really stopped the driver, so that the next start is a new one.
  ASSERT_TRUE(vc::test::eventually([&] { return vc::loadShared(b.running) == 0; }));
  engine.command(bridge::cmdStart);
  // After the pause the pattern goes on at pair 25 * 1000 = 25000, so neither the driver's counter
  // nor the slot order starts over.
  for (int k = blocks; k < 2 * blocks; ++k)
    ASSERT_EQ(engine.nextSlot(4), patternBytes(3, k * pairs, pairs, amplitude)) << "slot " << k;

  // The driver announces a new rate with status 100; the host reads it while streaming.
  engine.send(bridge::setSettingMessage(9, "1200000"));
  ASSERT_TRUE(vc::test::eventually([&] { return vc::loadShared(b.sampleRate) == 1200000; }));

  // The library clears the running flag itself before it sends the stop command.
  vc::storeShared<uint8_t>(b.running, 0);
  engine.command(bridge::cmdStop);
  const auto report = engine.untilMarker();
  // Three settings and the marker. The call log below shows a fourth ExtIoGetSetting, for index 3,
  // which yields no entry and ends the list.
  ASSERT_EQ(report.size(), 4u);
  const std::pair<const char*, const char*> settings[] = {{"Bias", "1"}, {"Gain", "12"}, {"AGC", "auto"}};
  for (int i = 0; i < 3; ++i) {
    EXPECT_EQ(report[i].kind, bridge::kindSettingEntry);
    EXPECT_EQ(report[i].id, i);
    // Gain shows the value 12 sent before the start, so the report holds the driver's present
    // values and not its defaults.
    EXPECT_EQ(text(report[i].name, 32), settings[i].first);
    EXPECT_EQ(text(report[i].text, 128), settings[i].second);
  }
  ASSERT_EQ(run.host->wait(), 0);
  EXPECT_TRUE(engine.nothingMoreFromHost());

  // Settings sent before the start reach the driver after SetCallback and before OpenHW.
  const std::vector<std::string> head = {"InitHW", "SetCallback", "ExtIoSetSetting 1 12", "ExtIoSetSetting 3 x",
                                         "OpenHW", "GetHWSR"};
  const std::vector<std::string> tail = {
      "SetHWLO64 14000000", "SwitchGUI",           "StopHW",           "StartHW64 14000000",
      "ExtIoSetSetting 9 1200000", "GetHWSR",      "ExtIoGetSetting 0", "ExtIoGetSetting 1",
      "ExtIoGetSetting 2", "ExtIoGetSetting 3",    "HideGUI",          "StopHW",
      "CloseHW"};
  // The retune to the first LO comes after the keep-alive, or already after the start message
  // when the main thread opened the driver before the command thread looked.
  auto expected = head;
  for (const auto* first : {"StartHW64 7100003", "SetHWLO64 7100003"}) expected.push_back(first);
  expected.insert(expected.end(), tail.begin(), tail.end());
  auto swapped = head;
  for (const auto* first : {"SetHWLO64 7100003", "StartHW64 7100003"}) swapped.push_back(first);
  swapped.insert(swapped.end(), tail.begin(), tail.end());
  // Compares the complete log, so an extra or repeated driver call fails the test just as a
  // missing one does.
  EXPECT_THAT(run.calls(), testing::AnyOf(testing::Eq(expected), testing::Eq(swapped)));

  const auto err = run.errorLines();
  EXPECT_TRUE(inOrder(err, {"EXTIO running", "StartHW ", "1000 StartedHW ", "gui ", "StopHW ", "StartHW ",
                            "1000 StartedHW ", "closeHW ", "normal exit"}))
      << run.host->errors();
  // The command thread's lines are checked apart from the main thread's, since the order between
  // the two threads is not fixed.
  EXPECT_TRUE(inOrder(err, {"EXTIO running", "cmd exit", "thread exit", "normal exit"})) << run.host->errors();
  // The line appears once although 50 blocks were delivered, so the host logs only the first
  // callback.
  EXPECT_EQ(std::count(err.begin(), err.end(), "1000 callback"), 1);
  EXPECT_EQ(run.host->output(), "dll loaded\r\n");
}

// Per sample type: the slot holds the driver's pairs as delivered, at most 65,536 of them.
TEST(extioHost, slotsHoldTheDriversPairsInItsSampleType) {
  struct typeCase {
    const char* driver;
    int type;
    std::size_t pairBytes;
    std::size_t pairs;
  };
  const typeCase cases[] = {
      {"ExtIO_Test.dll", 3, 4, 4096},
      {"ExtIO_Int24.dll", 5, 6, 3000},
      {"ExtIO_Float.dll", 7, 8, 2048},
      {"ExtIO_Test.dll", 3, 4, 100000},
  };
  // Large enough to use most of the int16 range, whose upper end is 32767.
  constexpr int32_t amplitude = 30000;
  for (const auto& c : cases) {
    SCOPED_TRACE(std::string(c.driver) + " " + std::to_string(c.pairs));
    hostRun run("Types", c.driver,
                {{"EXTIO_TEST_BLOCK", std::to_string(c.pairs)}, {"EXTIO_TEST_BLOCKS", "3"},
                 {"EXTIO_TEST_AMPLITUDE", std::to_string(amplitude)}});
    run.engine.untilMarker();
    EXPECT_EQ(vc::loadShared(run.engine.block().sampleType), c.type);
    run.engine.command(bridge::cmdStart);
    // A slot of 524288 bytes holds 65536 pairs of the widest type here, 8 bytes each, and the same
    // limit applies to the narrower types.
    const std::size_t kept = std::min<std::size_t>(c.pairs, 65536);
    for (std::size_t k = 0; k < 3; ++k) {
      const auto slot = run.engine.nextSlot(c.pairBytes);
      // The start counts all pairs the driver delivered, not those kept. With 100000 pairs, slot 1
      // begins at pair 100000, and the 34464 pairs beyond the first 65536 of slot 0 are dropped.
      ASSERT_EQ(slot, patternBytes(c.type, k * c.pairs, kept, amplitude)) << "slot " << k;
    }
    // The block size is the driver's own count, even when the slot holds fewer pairs.
    EXPECT_EQ(vc::loadShared(run.engine.block().blockSize), static_cast<int32_t>(c.pairs));
    vc::storeShared<uint8_t>(run.engine.block().running, 0);
    run.engine.command(bridge::cmdStop);
    run.engine.untilMarker();
    EXPECT_EQ(run.host->wait(), 0);
  }
}

// A driver with only the 32-bit entry points gets the low 32 bits of a LO above 2^31 - 1.
TEST(extioHost, theLoReachesTheDriverThroughItsWidestEntryPoints) {
  struct loCase {
    const char* driver;
    std::vector<std::string> calls;
  };
  const loCase cases[] = {
      {"ExtIO_Test.dll", {"StartHW64 3000000000", "SetHWLO64 3000000000", "ShowGUI"}},
      {"ExtIO_Legacy.dll", {"StartHW -1294967296", "SetHWLO -1294967296", "ShowGUI"}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.driver);
    hostRun run("Lo", c.driver, {{"EXTIO_TEST_BLOCKS", "1"}});
    auto& b = run.engine.block();
    run.engine.untilMarker();
    // This fits 32 bits but not a signed int32: its low 32 bits read as 3000000000 - 4294967296 =
    // -1294967296, the value in the legacy driver's calls.
    vc::storeShared<int64_t>(b.loFrequency, 3000000000);
    run.engine.command(bridge::cmdStart);
    // A filled slot proves that the driver has been started before the messages below are sent.
    run.engine.nextSlot(4);
    run.engine.command(bridge::cmdKeepAlive);
    run.engine.command(bridge::cmdToggleGui);
    vc::storeShared<uint8_t>(b.running, 0);
    run.engine.command(bridge::cmdStop);
    run.engine.untilMarker();
    ASSERT_EQ(run.host->wait(), 0);
    const auto calls = run.calls();
    EXPECT_TRUE(inOrder(calls, {c.calls[0]})) << vc::test::readFile(run.callLog);
    // Several messages follow the start, but with an unchanged LO only one of them may cause a
    // retune.
    EXPECT_EQ(std::count(calls.begin(), calls.end(), c.calls[1]), 1) << vc::test::readFile(run.callLog);
    // The Test driver exports SwitchGUI, which wins over ShowGUI.
    const bool legacy = std::string(c.driver) == "ExtIO_Legacy.dll";
    EXPECT_EQ(std::count(calls.begin(), calls.end(), "ShowGUI"), legacy ? 1 : 0);
    EXPECT_EQ(std::count(calls.begin(), calls.end(), "SwitchGUI"), legacy ? 0 : 1);
  }
}

TEST(extioHost, aDriverWithoutSettingsAnswersTheReportWithTheMarkerAlone) {
  hostRun run("NoSettings", "ExtIO_NoSettings.dll", {});
  run.engine.untilMarker();
  // The driver offers no settings, so this message must leave no line in the call log checked
  // below.
  run.engine.send(bridge::setSettingMessage(0, "ignored"));
  // The driver was never started, yet the host still calls StopHW and CloseHW on the way out;
  // OpenHW is absent from the log.
  run.engine.command(bridge::cmdStop);
  const auto report = run.engine.untilMarker();
  EXPECT_EQ(report.size(), 1u);
  ASSERT_EQ(run.host->wait(), 0);
  EXPECT_EQ(run.calls(), (std::vector<std::string>{"InitHW", "SetCallback", "HideGUI", "StopHW", "CloseHW"}));
}

TEST(extioHost, endsAfterFiveSecondsWithoutAMessage) {
  hostRun run("Silence", "ExtIO_Test.dll", {});
  run.engine.untilMarker();
  // Nothing was sent after the ready marker, so the host ends by itself. It still exits with 0, as
  // after a stop command.
  ASSERT_EQ(run.host->wait(), 0);
  // The command thread's lines and the main thread's interleave; each thread's are in order.
  const auto err = run.errorLines();
  EXPECT_TRUE(inOrder(err, {"EXTIO running", "timeout exit", "thread exit", "normal exit"})) << run.host->errors();
  EXPECT_TRUE(inOrder(err, {"timeout exit", "closeHW ", "normal exit"})) << run.host->errors();
  // The shutdown calls are those of a stop command, but without ExtIoGetSetting: a silent library
  // gets no settings report.
  EXPECT_EQ(run.calls(), (std::vector<std::string>{"InitHW", "SetCallback", "HideGUI", "StopHW", "CloseHW"}));
}

// A driver stuck in a call cannot keep the host alive: within a few seconds of the stop command's
// "cmd exit", or of its own "timeout exit", the host ends whatever the driver does. (hostProcess
// gives up after 30 s, which only stops a hung test.)
TEST(extioHost, endsAfterItsLastCommandWhileTheDriverHangs) {
  struct hangCase {
    const char* call;
    bool stopCommand;  // else the library falls silent
    // The line that must come before "watchdog exit". A hang in ExtIoGetSetting falls into the
    // settings report, so that case asks only for "EXTIO running" and not for "cmd exit".
    const char* exitLine;
  };
  const hangCase cases[] = {
      {"CloseHW", true, "cmd exit"},
      {"StopHW", false, "timeout exit"},
      {"ExtIoGetSetting", true, "EXTIO running"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.call);
    hostRun run(std::string("Hang") + c.call, "ExtIO_Test.dll", {{"EXTIO_TEST_HANG", c.call}});
    run.engine.untilMarker();
    if (c.stopCommand) run.engine.command(bridge::cmdStop);
    // The exit code is 0 here too, so only the log tells a forced end from a normal one.
    ASSERT_EQ(run.host->wait(), 0);
    const auto err = run.errorLines();
    EXPECT_TRUE(inOrder(err, {c.exitLine, "watchdog exit"})) << run.host->errors();
    EXPECT_EQ(std::count(err.begin(), err.end(), "normal exit"), 0) << run.host->errors();
  }
}

TEST(extioHost, endsWhenTheDriverCannotBeLoadedOrInitialised) {
  struct failureCase {
    const char* driver;  // empty: no file under the key
    const char* line;
  };
  const failureCase cases[] = {
      {"", "EXTIO load dll failed"},
      {"ExtIO_FailInit.dll", "EXTIO InitHW failed"},
      {"ExtIO_NoInit.dll", "EXTIO missing InitHW"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.line);
    // The parts are set up by hand because hostRun always installs a driver, and the first case
    // needs a key without a file.
    documentsTree docs("Fail");
    const std::string key = uniqueKey("Fail");
    engineSide engine(key);
    if (*c.driver) docs.addDriver(c.driver, key);
    hostProcess host({"Run", key}, {{"XDG_DOCUMENTS_DIR", docs.documents.string()}}, docs.tree.root());
    ASSERT_EQ(host.wait(), 0);
    EXPECT_EQ(lines(host.errors(), "\r\n"), std::vector<std::string>{c.line});
    // No end marker is sent, so the library sees no ready report and can tell the failure only
    // from the host's end.
    EXPECT_TRUE(engine.nothingMoreFromHost());
  }
}

TEST(extioHost, refusesAKeyThatIsNoPlainFileNameAndAMissingBlock) {
  documentsTree docs("Refuse");
  // The first key breaks the file name rule. The second is well formed, but no shared block exists
  // under it because no engineSide is created here.
  for (const std::string& key : std::vector<std::string>{"../ExtIO_Test.dll", uniqueKey("Missing")}) {
    hostProcess host({"Run", key}, {{"XDG_DOCUMENTS_DIR", docs.documents.string()}}, docs.tree.root());
    // Unlike a driver that fails to load, which ends with 0, a refused key or a missing block
    // gives exit code 1.
    EXPECT_EQ(host.wait(), 1);
    EXPECT_EQ(host.output(), "");
    EXPECT_THAT(host.errors(), testing::StartsWith("EXTIO "));
  }
}

}  // namespace
