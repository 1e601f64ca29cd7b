// The JT mode's slot rules through its exports, on a channel of the test radio with the clock
// put at period boundaries: file names, when a queued message goes out and which tone comes
// first, the tones' shape, the ptt it keys and releases, the input it refuses, and a save folder
// that stops answering.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <cmath>
#include <complex>
#include <cstdint>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <future>
#include <limits>
#include <string>
#include <vector>

#include "jtRig.h"
#include "modes/ft8Peers.h"
#include "modes/jt/gaussianStep.h"

namespace {

using namespace vc::test;
namespace peers = vc::test::ft8;
using cvec = std::vector<vc::complexFloat>;

// The frequency of the step from sample i - 1 to sample i, in Hz.
double stepHz(const cvec& tx, std::size_t i) {
  return std::arg(std::complex<double>(tx[i]) / std::complex<double>(tx[i - 1])) * 48000.0 / (2 * M_PI);
}

std::vector<float> countingTones(int n) {
  std::vector<float> t;
  for (int i = 0; i < n; ++i) t.push_back(static_cast<float>(i % 8));
  return t;
}

void queue(void* h, const std::vector<float>& tones, int32_t tag, int32_t start) {
  void* a = toneArray(tones);
  JTModDemod_queueMsg(h, a, tag, start);
  floatArray_delete(a);
}

std::vector<int16_t> wavSamples(const std::string& path) { return peers::readSamples(path); }

TEST(jtMode, namesEachRecordingByItsPeriodAndForm) {
  struct nameCase {
    const char* what;
    int32_t period, saveMode;
    int64_t at;  // ms after the hour
    const char* name;
  };
  const std::vector<nameCase> cases = {
      {"15-s periods carry seconds", 15000, 0, 15000, "261217_210015.wav"},
      {"7.5-s periods", 7500, 0, 37500, "261217_210037.wav"},
      {"a minute or more: no seconds", 60000, 0, 120000, "261217_2102.wav"},
      {"complex recordings end .c2 whatever the period", 15000, 1, 45000, "261217_2100.c2"},
  };
  for (const auto& c : cases) {
    peers::tempDir dir;
    jtRig jt(hourStartMs + c.at);
    JTModDemod_setsaveDirectory(jt.h, (dir.path() + "/").c_str());
    JTModDemod_setperiod(jt.h, c.period);
    JTModDemod_setSaveMode(jt.h, c.saveMode);
    JTModDemod_setsamplesPerBlock(jt.h, 2000);
    jt.settle();
    jt.receiveSilence(48000);
    const auto files = jt.files(1);
    ASSERT_EQ(files.size(), 1u) << c.what;
    EXPECT_EQ(files[0], dir.path() + "/" + c.name + "8") << c.what;
    EXPECT_TRUE(std::filesystem::exists(dir.file(c.name))) << c.what;
  }
}

TEST(jtMode, aMessageStartedLateInItsPeriodKeepsItsTiming) {
  jtRig jt(hourStartMs + 30000);
  modDemod_settxFreq(jt.h, 1000);
  jt.settle();
  jt.receiveSilence(2 * 48000 - 512);  // 2 s of the period recorded once the next block is in
  queue(jt.h, countingTones(79), 8, 30000);
  jt.settle();
  jt.receiveSilence(512);
  const cvec tx = jt.transmit((79 - 12) * 7680 / 512 + 4);
  // 2 s are 12.5 tone lengths: tone 12 is first, each following tone one tone length later.
  for (int k = 12; k < 79; ++k) {
    const std::size_t middle = static_cast<std::size_t>((k - 12) * 7680 + 3840);
    EXPECT_NEAR(stepHz(tx, middle), 1000 + 6.25 * (k % 8), 0.01) << "tone " << k;
  }
  EXPECT_EQ(tx[(79 - 12) * 7680 + 10], vc::complexFloat(0, 0));
  EXPECT_EQ(jt.pttHeard(), (std::vector<bool>{true, false}));
}

TEST(jtMode, startDelayIsSilenceThenPureTonesAtConstantLevelWithContinuousPhase) {
  jtRig jt(hourStartMs + 45000);
  modDemod_settxFreq(jt.h, 1500);
  JTModDemod_setStartDelaySamples(jt.h, 24000);
  queue(jt.h, {0, 3, 1, 7, 7, 2}, 8, 45000);
  jt.settle();
  jt.receiveSilence(512);
  const cvec tx = jt.transmit((3 + 6) * 7680 / 512 + 2);
  // 24000 / 7680 = 3 silent tone lengths, then tone 0.
  for (std::size_t i = 0; i < 3 * 7680; ++i) ASSERT_EQ(tx[i], vc::complexFloat(0, 0)) << i;
  const std::vector<int> sent = {0, 3, 1, 7, 7, 2};
  for (std::size_t i = 3 * 7680 + 1; i < 9 * 7680; ++i) {
    const int tone = sent[(i - 3 * 7680) / 7680];
    ASSERT_NEAR(std::abs(tx[i]), 0.98, 1e-5) << i;
    // Every step, the first of each tone included, turns by the tone's own frequency: the
    // phase runs on across tone changes.
    ASSERT_NEAR(stepHz(tx, i), 1500 + 6.25 * tone, 0.01) << i;
  }
}

TEST(jtMode, gaussianStepTablesHaveTheirKnownValues) {
  const auto& bt1 = vc::gaussianStep(1);
  const std::vector<std::pair<int, double>> bt1Points = {{0, 0.00008}, {256, 0.0296}, {512, 0.5}, {768, 0.9705},
                                                         {1024, 0.9999}};
  for (const auto& [i, v] : bt1Points) EXPECT_NEAR(bt1[static_cast<std::size_t>(i)], v, 1e-4) << i;
  for (int bt : {2, 10, 50}) {
    const auto& t = vc::gaussianStep(bt);
    EXPECT_NEAR(t[512], 0.5, 1e-12) << bt;
    for (std::size_t i = 1; i < t.size(); ++i) ASSERT_GE(t[i], t[i - 1]) << bt;
  }
  EXPECT_LT(vc::gaussianStep(10)[512 - 60], 1e-3);
  EXPECT_GT(vc::gaussianStep(50)[512 + 12], 0.999);
  EXPECT_EQ(&vc::gaussianStep(7), &bt1);
}

TEST(jtMode, clearingEnabledReleasesPttOnceAndOnlyWhenKeyed) {
  for (bool sending : {true, false}) {
    jtRig jt(hourStartMs);
    if (sending) queue(jt.h, countingTones(79), 8, 0);
    jt.settle();
    jt.receiveSilence(512);
    jt.transmit(10);
    JTModDemod_setEnabled(jt.h, false);
    jt.settle();
    const cvec tx = jt.transmit(2);
    for (const auto& s : tx) ASSERT_EQ(s, vc::complexFloat(0, 0));
    const std::vector<bool> want = sending ? std::vector<bool>{true, false} : std::vector<bool>{};
    EXPECT_EQ(jt.pttHeard(), want) << sending;
  }
}

TEST(jtMode, aSecondQueuedMessageReplacesTheFirstAndTagsItsSlot) {
  peers::tempDir dir;
  jtRig jt(hourStartMs + 15000);
  JTModDemod_setsaveDirectory(jt.h, (dir.path() + "/").c_str());
  JTModDemod_setsamplesPerBlock(jt.h, 24000);
  modDemod_settxFreq(jt.h, 1000);
  queue(jt.h, {1, 1, 1}, 3, 15000);
  queue(jt.h, {5, 5}, 4, 15000);
  jt.settle();
  jt.receiveSilence(512);
  const cvec tx = jt.transmit(2 * 7680 / 512 + 1);
  EXPECT_NEAR(stepHz(tx, 100), 1000 + 6.25 * 5, 0.01);
  EXPECT_NEAR(stepHz(tx, 7680 + 100), 1000 + 6.25 * 5, 0.01);
  EXPECT_EQ(tx[2 * 7680 + 1], vc::complexFloat(0, 0));
  jt.receiveSilence(24000 * 4);
  auto files = jt.files(1);
  ASSERT_EQ(files.size(), 1u);
  EXPECT_EQ(files[0], dir.path() + "/261217_210015.wav4");
  // The tag is latched per slot and returns to 8; the last message's tag stays the current one.
  jt.clock->setMs(hourStartMs + 30000);
  jt.receiveSilence(24000 * 4 + 512);
  files = jt.files(2);
  ASSERT_EQ(files.size(), 2u);
  EXPECT_EQ(files[1], dir.path() + "/261217_210030.wav4");
}

TEST(jtMode, aMessageGoesOutOnlyInTheFirstHalfOfItsOwnSlot) {
  struct slotCase {
    const char* what;
    int64_t queuedAt;   // clock when queued, ms after the hour
    int32_t start;      // the slot it names
    int64_t firstAt;    // clock when receive begins
    std::size_t before; // samples received before the check
    bool sent;
  };
  const std::vector<slotCase> cases = {
      {"the running slot, under half over", 30000, 30000, 30000, 6 * 48000, true},
      {"the running slot, half over: dropped", 30000, 30000, 30000, 7 * 48000, false},
      {"a slot that passed unrecorded is dropped", 20000, 15000, 30000, 0, false},
      {"more than 30 minutes ahead counts as passed", 50 * 60000, 45 * 60000, 45 * 60000 + 3600000, 0, false},
  };
  for (const auto& c : cases) {
    jtRig jt(hourStartMs + c.firstAt);
    jt.receiveSilence(c.before);
    jt.clock->setMs(hourStartMs + c.queuedAt);
    queue(jt.h, countingTones(4), 8, c.start);
    jt.settle();
    jt.clock->setMs(hourStartMs + c.firstAt + static_cast<int64_t>(c.before) / 48);
    jt.receiveSilence(512);
    // The same slot an hour later does not send it either.
    jt.clock->setMs(hourStartMs + c.firstAt + 3600000);
    jt.receiveSilence(512);
    const auto ptt = jt.pttHeard();
    EXPECT_EQ(!ptt.empty(), c.sent) << c.what;
  }
}

TEST(jtMode, refusedMessagesLeaveThePendingOneAsItWas) {
  jtRig jt(hourStartMs);
  modDemod_settxFreq(jt.h, 1000);
  queue(jt.h, {2, 2}, 8, 0);
  const float nan = std::numeric_limits<float>::quiet_NaN();
  JTModDemod_queueMsg(jt.h, nullptr, 8, 0);
  queue(jt.h, {}, 8, 0);
  queue(jt.h, {1, nan}, 8, 0);
  queue(jt.h, {1, 4000}, 8, 0);   // 26 kHz
  queue(jt.h, {-170}, 8, 0);      // below 0 Hz
  queue(jt.h, {1}, 8, -1);
  queue(jt.h, {1}, 8, 3600000);
  jt.settle();
  jt.receiveSilence(512);
  const cvec tx = jt.transmit(2 * 7680 / 512 + 1);
  EXPECT_NEAR(stepHz(tx, 100), 1000 + 12.5, 0.01);
  EXPECT_NEAR(stepHz(tx, 7680 + 100), 1000 + 12.5, 0.01);
}

TEST(jtMode, aMillionTonesAreQueuedWithoutACopy) {
  jtRig jt(hourStartMs);
  JTModDemod_setsamplesPerSymbol(jt.h, 1);
  queue(jt.h, std::vector<float>(1000000, 3.0f), 8, 0);
  jt.settle();
  jt.receiveSilence(512);
  const cvec tx = jt.transmit(1000000 / 512 + 2);
  // One sample a tone: the first block of the period has passed 512 of them already.
  EXPECT_NE(tx[1000000 - 512 - 1], vc::complexFloat(0, 0));
  EXPECT_EQ(tx[1000000 - 512], vc::complexFloat(0, 0));
  EXPECT_EQ(jt.pttHeard(), (std::vector<bool>{true, false}));
}

TEST(jtMode, badSettingsRecordNothingOrWithinBounds) {
  struct settingCase {
    const char* what;
    int32_t period, samplesPerBlock, endPadding, decimation;
    std::size_t fileSamples;  // 0: no file
    int32_t rate;
  };
  const std::vector<settingCase> cases = {
      {"period 0", 0, 2000, 0, 4, 0, 0},
      {"period -15000", -15000, 2000, 0, 4, 0, 0},
      {"period 499", 499, 2000, 0, 4, 0, 0},
      {"period INT32_MAX: one slot at the hour", INT32_MAX, 2000, 0, 4, 2000, 12000},
      {"samplesPerBlock huge: one period's worth", 1000, INT32_MAX, 0, 4, 12000, 12000},
      {"samplesPerBlock 0", 15000, 0, 0, 4, 0, 0},
      {"endPadding above the block: a silent file at once", 15000, 2000, 5000, 4, 2000, 12000},
      {"Decimation 0 is refused", 15000, 2000, 0, 0, 2000, 12000},
      {"Decimation 8: the header carries 6000 Hz", 15000, 2000, 0, 8, 2000, 6000},
  };
  for (const auto& c : cases) {
    peers::tempDir dir;
    jtRig jt(hourStartMs);
    JTModDemod_setsaveDirectory(jt.h, (dir.path() + "/").c_str());
    JTModDemod_setperiod(jt.h, c.period);
    JTModDemod_setsamplesPerBlock(jt.h, c.samplesPerBlock);
    JTModDemod_setendPadding(jt.h, c.endPadding);
    JTModDemod_setDecimation(jt.h, c.decimation);
    jt.settle();
    jt.receive(toneIQ(48000 + 512, 700, 0.5, 48000));
    if (c.fileSamples == 0) {
      jt.files(0);
      EXPECT_TRUE(std::filesystem::is_empty(dir.path())) << c.what;
      continue;
    }
    const auto files = jt.files(1);
    ASSERT_EQ(files.size(), 1u) << c.what;
    const std::string wav = files[0].substr(0, files[0].size() - 1);
    EXPECT_EQ(wavSamples(wav).size(), c.fileSamples) << c.what;
    std::ifstream f(wav, std::ios::binary);
    char header[44];
    f.read(header, 44);
    int32_t rate = 0;
    std::memcpy(&rate, header + 24, 4);
    EXPECT_EQ(rate, c.rate) << c.what;
  }
}

// Both settings divide; one below 1 goes back to the last value accepted, with one line.
TEST(jtMode, aDividingSettingBelowOneGoesBackToTheLastAcceptedOne) {
  struct refusal {
    const char* line;
    void (*set)(void*, int32_t);
    int32_t (*get)(const vc::JTModDemod&);
    int32_t accepted, refused;
  };
  const std::vector<refusal> refusals = {
      {"JTModDemod Decimation 0 refused, it stays 8", JTModDemod_setDecimation,
       [](const vc::JTModDemod& m) { return m.Decimation.get(); }, 8, 0},
      {"JTModDemod samplesPerSymbol -1 refused, it stays 1920", JTModDemod_setsamplesPerSymbol,
       [](const vc::JTModDemod& m) { return m.samplesPerSymbol.get(); }, 1920, -1},
  };
  const std::string log = tempLogPathForUnit("channel");
  for (const auto& r : refusals) {
    jtRig jt(hourStartMs);
    const std::size_t before = countOf(readFile(log), r.line);
    r.set(jt.h, r.accepted);
    r.set(jt.h, r.refused);
    jt.settle();
    EXPECT_EQ(r.get(*jt.mode), r.accepted) << r.line;
    EXPECT_TRUE(eventually([&] { return countOf(readFile(log), r.line) == before + 1; })) << r.line;
  }
}

TEST(jtMode, samplesThatAreNotNumbersAreRecordedAsSilence) {
  peers::tempDir dir;
  jtRig jt(hourStartMs);
  JTModDemod_setsaveDirectory(jt.h, (dir.path() + "/").c_str());
  JTModDemod_setsamplesPerBlock(jt.h, 4000);
  jt.settle();
  const float nan = std::numeric_limits<float>::quiet_NaN();
  cvec iq = toneIQ(16000, 700, 0.5, 48000);
  for (std::size_t i = 0; i < 8000; ++i) iq[i] = vc::complexFloat(nan, nan);
  jt.receive(iq);
  const auto files = jt.files(1);
  ASSERT_EQ(files.size(), 1u);
  const auto s = wavSamples(files[0].substr(0, files[0].size() - 1));
  ASSERT_EQ(s.size(), 4000u);
  for (std::size_t i = 0; i < 2000; ++i) ASSERT_EQ(s[i], 0) << i;
  int peak = 0;
  for (auto v : s) peak = std::max(peak, std::abs(static_cast<int>(v)));
  EXPECT_NEAR(peak, 32000, 2);
}

TEST(jtMode, aSilentSlotIsWrittenAsZeros) {
  peers::tempDir dir;
  jtRig jt(hourStartMs);
  JTModDemod_setsaveDirectory(jt.h, (dir.path() + "/").c_str());
  JTModDemod_setsamplesPerBlock(jt.h, 4000);
  jt.settle();
  jt.receiveSilence(16000);
  const auto files = jt.files(1);
  ASSERT_EQ(files.size(), 1u);
  for (auto v : wavSamples(files[0].substr(0, files[0].size() - 1))) ASSERT_EQ(v, 0);
}

TEST(jtMode, aFileThatCannotBeWrittenRaisesNoNewFile) {
  peers::tempDir dir;
  jtRig jt(hourStartMs);
  JTModDemod_setsaveDirectory(jt.h, (dir.path() + "/missing/").c_str());
  JTModDemod_setsamplesPerBlock(jt.h, 2000);
  queue(jt.h, {1}, 6, 0);
  jt.settle();
  jt.receiveSilence(48000);
  // The next slot, written where it can be, carries the message's tag: it was the last to start.
  JTModDemod_setsaveDirectory(jt.h, (dir.path() + "/").c_str());
  jt.settle();
  jt.clock->setMs(hourStartMs + 15000);
  jt.receiveSilence(48000);
  const auto files = jt.files(1);
  ASSERT_EQ(files.size(), 1u);
  EXPECT_EQ(files[0], dir.path() + "/261217_210015.wav6");
}

TEST(jtMode, clockJumpsAnHourEachWayKeepRecording) {
  peers::tempDir dir;
  jtRig jt(hourStartMs);
  JTModDemod_setsaveDirectory(jt.h, (dir.path() + "/").c_str());
  JTModDemod_setsamplesPerBlock(jt.h, 2000);
  jt.settle();
  jt.receiveSilence(48000);
  jt.clock->setMs(hourStartMs - 3600000);
  jt.receiveSilence(48000);
  jt.clock->setMs(hourStartMs + 3600000);
  jt.receiveSilence(48000);
  const auto files = jt.files(3);
  ASSERT_EQ(files.size(), 3u);
  EXPECT_EQ(files[1], dir.path() + "/261217_200000.wav8");
  EXPECT_EQ(files[2], dir.path() + "/261217_220000.wav8");
}

// The mode's release gives a save that is still being written the time to finish.
TEST(jtMode, releaseWaitsForTheBackgroundSave) {
  peers::tempDir dir;
  auto clock = std::make_shared<manualClock>();
  clock->setMs(hourStartMs);
  auto mode = std::make_shared<vc::JTModDemod>(vc::globalSyncTask(), clock);
  void* h = vc::newHandle(mode);
  JTModDemod_setsaveDirectory(h, (dir.path() + "/").c_str());
  JTModDemod_setDecimation(h, 1);
  JTModDemod_setsamplesPerBlock(h, 720000);
  ASSERT_TRUE(eventually([&] { return mode->Decimation.get() == 1 && mode->samplesPerBlock.get() == 720000; }));
  vc::buff<vc::complexFloat> block(512);
  block.fill(vc::complexFloat(0.25f, 0.0f));
  for (int i = 0; i < 720000 / 512 + 1; ++i) mode->demodulate(block);
  JTModDemod_release(h);
  const std::weak_ptr<vc::JTModDemod> gone = mode;
  mode.reset();
  ASSERT_TRUE(eventually([&] { return gone.expired(); }));
  EXPECT_EQ(std::filesystem::file_size(dir.file("261217_210000.wav")), 44u + 2 * 720000);
}

// Threads of this process, as the kernel lists them.
std::size_t threadCount() {
  std::size_t n = 0;
  for ([[maybe_unused]] const auto& task : std::filesystem::directory_iterator("/proc/self/task")) ++n;
  return n;
}

// Bytes a FIFO gets from the writer that waits in its open, read to the writer's close. A blocking
// open for reading waits until a writer comes, so it is used only where one is sure to come.
std::size_t drainFifo(const std::string& path, bool writerComes) {
  const int fd = open(path.c_str(), writerComes ? O_RDONLY : O_RDONLY | O_NONBLOCK);
  if (fd < 0) return 0;
  std::size_t total = 0;
  char buffer[65536];
  for (ssize_t n; (n = read(fd, buffer, sizeof buffer)) > 0;) total += static_cast<std::size_t>(n);
  close(fd);
  return total;
}

// A save folder that stopped answering, made of FIFOs in place of the period files: a write's
// open waits for a reader that never comes. Ten periods start three saves and drop the other
// seven with one line each, releasing the mode returns while the three still hang, and once let
// go they write their whole files into a mode that no longer exists.
TEST(jtMode, savesIntoAFolderThatHangsStayFewAndReleaseLeavesThemRunning) {
  peers::tempDir dir;
  constexpr int periods = 10;
  constexpr int running = 3;
  constexpr std::size_t fileBytes = 44 + 2 * 2000;
  std::vector<std::string> names;
  for (int k = 0; k < periods; ++k) {
    char name[32];
    std::snprintf(name, sizeof name, "261217_21%02d%02d.wav", k * 15 / 60, k * 15 % 60);
    names.push_back(dir.file(name));
    ASSERT_EQ(mkfifo(names.back().c_str(), 0600), 0) << name;
  }
  auto clock = std::make_shared<manualClock>();
  clock->setMs(hourStartMs);
  auto mode = std::make_shared<vc::JTModDemod>(vc::globalSyncTask(), clock);
  void* h = vc::newHandle(mode);
  JTModDemod_setsaveDirectory(h, (dir.path() + "/").c_str());
  JTModDemod_setsamplesPerBlock(h, 2000);
  ASSERT_TRUE(eventually([&] { return mode->samplesPerBlock.get() == 2000 && !mode->saveDirectory.snapshot().empty(); }));
  { std::lock_guard<std::mutex> l(filesHeard::now().lock); filesHeard::now().names.clear(); }
  JTModDemod_bindnewFile(h, filesHeard::onFile);

  const std::string log = tempLogPathForUnit("channel");
  const std::size_t droppedBefore = countOf(readFile(log), "saves are still being written; the recording");
  const std::size_t threadsBefore = threadCount();
  vc::buff<vc::complexFloat> block(512);
  block.fill(vc::complexFloat(0.25f, 0.0f));
  for (int k = 0; k < periods; ++k) {
    clock->setMs(hourStartMs + 15000 * k);
    // 2000 samples kept of every fourth: 16 blocks end the period.
    for (int i = 0; i < 16; ++i) mode->demodulate(block);
  }
  EXPECT_LE(threadCount(), threadsBefore + running);
  EXPECT_TRUE(eventually([&] {
    return countOf(readFile(log), "saves are still being written; the recording") - droppedBefore == periods - running;
  }));
  const std::string lines = readFile(log);
  for (int k = 0; k < periods; ++k)
    EXPECT_EQ(countOf(lines, "the recording " + names[static_cast<std::size_t>(k)] + " is dropped"), k < running ? 0u : 1u)
        << k;

  const std::weak_ptr<vc::JTModDemod> gone = mode;
  mode.reset();
  auto released = std::async(std::launch::async, [h] { JTModDemod_release(h); });
  const bool returned = released.wait_for(std::chrono::seconds(60)) == std::future_status::ready;
  EXPECT_TRUE(returned) << "the release waits for writes that never return";
  EXPECT_TRUE(gone.expired());

  // Readers let the hanging writes go; each writes its whole file from what it holds itself.
  for (int k = 0; k < periods; ++k)
    EXPECT_EQ(drainFifo(names[static_cast<std::size_t>(k)], k < running), k < running ? fileBytes : 0u) << k;
  released.wait();
  EXPECT_TRUE(eventually([&] { return threadCount() <= threadsBefore; }));
  getUpdates();
  EXPECT_TRUE(filesHeard::now().all().empty());
}

}  // namespace
