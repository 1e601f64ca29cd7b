// The ExtIO bridge radio driven through the built library as a front end drives it, with the
// real host program hosting the test drivers: samples reaching a channel, the controls and the
// settings reaching the driver, the settings coming back at stop, and the clean-up of the named
// objects whichever way the bridge ends.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <signal.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>

#include <algorithm>
#include <complex>
#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <map>
#include <mutex>
#include <string>
#include <vector>

#include "extioTestSupport.h"
#include "files.h"
#include "frontend.h"
#include "testPattern.h"

namespace {

namespace fs = std::filesystem;
using vc::test::Library;
using vc::test::Recorder;
using vc::extio_test::documentsTree;
using vc::extio_test::hostWithEnvironment;
using vc::extio_test::lines;
using vc::extio_test::uniqueKey;

using complexF = std::complex<float>;

// Every IQ block a channel raised, in arrival order.
struct iqBlock {
  std::vector<complexF> samples;
  double centre;
  int32_t rate;
};
std::mutex iqLock;
std::vector<iqBlock> iqBlocks;
void* (*complexData)(void*) = nullptr;
int32_t (*complexSize)(void*) = nullptr;
void (*complexDelete)(void*) = nullptr;

Recorder<void*> channels;
Recorder<int64_t> channelFrequencies;
Recorder<std::string> settingsSeen;
Recorder<std::string> laterBindSettings;
Recorder<double> peaks;
Recorder<int32_t> deletions;

// The library starts once per process, with its environment set before any of its threads run:
// the channels stay off the suite's JACK server. What a host needs reaches it through the program
// hostWithEnvironment writes, never through this process's environment.
const std::string& processLog() {
  static const std::string path = [] {
    ::unsetenv("JACK_DEFAULT_SERVER");
    ::setenv("JACK_NO_START_SERVER", "1", 1);
    auto p = vc::test::tempLogPath("rtltcp");
    Library().init(p, 1);
    return p;
  }();
  return path;
}

class rtltcpRadio : public ::testing::Test {
 protected:
  void SetUp() override {
    log = processLog();
    complexData = lib.sym<void*(void*)>("complexArray_data");
    complexSize = lib.sym<int32_t(void*)>("complexArray_size");
    complexDelete = lib.sym<void(void*)>("complexArray_delete");
    channels.clear();
    channelFrequencies.clear();
    settingsSeen.clear();
    laterBindSettings.clear();
    peaks.clear();
    deletions.clear();
    {
      std::lock_guard<std::mutex> l(iqLock);
      iqBlocks.clear();
    }
    callLog = (docs.tree.root() / "calls.log").string();
    hostEnv = {{"XDG_DOCUMENTS_DIR", docs.documents.string()}, {"EXTIO_TEST_LOG", callLog}};
  }
  // Waits until the radio and its channels are gone, so no task of theirs still runs when the
  // process exits.
  void TearDown() override {
    std::size_t expected = deletions.size();
    auto bindDeleted = fn<void(void*, void (*)(int32_t))>("asyncObject_bindDeleted");
    if (radio) {
      fn<void(void*)>("Radio_stop")(radio);
      bindDeleted(radio, [](int32_t v) { deletions.add(v); });
      ++expected;
      fn<void(void*)>("RTLTCPRadio_release")(radio);
    }
    for (void* c : channels.items()) {
      bindDeleted(c, [](int32_t v) { deletions.add(v); });
      ++expected;
      fn<void(void*)>("vtrx_release")(c);
    }
    EXPECT_TRUE(lib.pumpUntil([&] { return deletions.size() >= expected; }));
  }
  template <class F>
  F* fn(const char* name) const {
    return lib.sym<F>(name);
  }

  // A radio whose host runs the given test driver under a fresh key.
  void makeRadio(const std::string& driver) {
    docs.addDriver(driver, key);
    radio = fn<void*()>("RTLTCPRadio_create")();
    fn<void(void*, const char*)>("RTLTCPRadio_setDriverExe")(
        radio, hostWithEnvironment(docs.tree.root(), hostEnv).c_str());
    fn<void(void*, const char*)>("RTLTCPRadio_setDriverKey")(radio, key.c_str());
    fn<void(void*, void (*)(void*, int64_t, int32_t, int32_t))>("Radio_bindvtrxAdded")(
        radio, [](void* h, int64_t f, int32_t, int32_t) {
          channels.add(h);
          channelFrequencies.add(f);
        });
    fn<void(void*, void (*)(const char*))>("RTLTCPRadio_bindDeviceSettings")(
        radio, [](const char* s) { settingsSeen.add(s); });
  }
  // A channel at frequency, which tunes receiver 0 there.
  void addChannel(int64_t frequency) {
    fn<void(void*, int64_t, int32_t, int32_t)>("Radio_addVtrx")(radio, frequency, 0, 0);
    ASSERT_TRUE(lib.pumpUntil([] { return channels.size() == 1; }));
    ASSERT_TRUE(lib.echoBarrier(radio));
  }
  // A channel at frequency that raises every chunk it receives as an IQ block.
  void addListeningChannel(int64_t frequency) {
    addChannel(frequency);
    void* channel = channels.items().front();
    fn<void(void*, void (*)(void*, double, int32_t))>("vtrx_bindnewIQ")(channel, [](void* header, double centre, int32_t rate) {
      const auto* data = static_cast<const complexF*>(complexData(header));
      std::vector<complexF> samples(data, data + complexSize(header));
      complexDelete(header);
      std::lock_guard<std::mutex> l(iqLock);
      iqBlocks.push_back({std::move(samples), centre, rate});
    });
    fn<void(void*, bool)>("vtrx_setSendIQ")(channel, true);
    fn<void(void*)>("vtrx_start")(channel);
    ASSERT_TRUE(lib.echoBarrier(channel));
    ASSERT_TRUE(lib.echoBarrier(radio));
  }
  void start() { fn<void(void*)>("Radio_start")(radio); }
  void stop() {
    fn<void(void*)>("Radio_stop")(radio);
    ASSERT_TRUE(lib.echoBarrier(radio));
  }

  std::vector<std::string> calls() const { return lines(vc::test::readFile(callLog)); }
  long count(const std::string& line) const {
    const auto c = calls();
    return std::count(c.begin(), c.end(), line);
  }
  bool awaitCall(const std::string& line) const {
    return lib.pumpUntil([&] { return count(line) > 0; });
  }
  bool objectsGone() const {
    for (const auto& n : {key, key + "mq", key + "mqdr"})
      if (fs::exists("/dev/shm/" + n)) return false;
    return true;
  }
  // The host the library started for this radio's key, found by its command line.
  pid_t hostPid() const {
    for (const auto& e : fs::directory_iterator("/proc")) {
      const std::string name = e.path().filename();
      if (name.find_first_not_of("0123456789") != std::string::npos) continue;
      std::ifstream f(e.path() / "cmdline");
      const std::string cmdline((std::istreambuf_iterator<char>(f)), {});
      if (cmdline == std::string(EXTIO_HOST_EXE) + '\0' + "Run" + '\0' + key + '\0') return std::stoi(name);
    }
    return -1;
  }

  // True once no process has the id any more, not even a zombie: it ended and was reaped.
  static bool reaped(pid_t pid) { return ::kill(pid, 0) != 0 && errno == ESRCH; }

  // A radio whose host is the hostile host program in the given mode; the host's id, once it
  // has taken the lock, is written to the file pidFile().
  void makeHostileRadio(const std::string& mode) {
    hostEnv["EXTIO_HOSTILE"] = mode;
    hostEnv["EXTIO_HOSTILE_PID"] = pidFile();
    radio = fn<void*()>("RTLTCPRadio_create")();
    fn<void(void*, const char*)>("RTLTCPRadio_setDriverExe")(
        radio, hostWithEnvironment(docs.tree.root(), hostEnv, EXTIO_HOSTILE_HOST).c_str());
    fn<void(void*, const char*)>("RTLTCPRadio_setDriverKey")(radio, key.c_str());
  }
  void hostEndsDespiteHangIn(const char* call, const char* logged) {
    hostEnv["EXTIO_TEST_PACE"] = "2400000";
    hostEnv["EXTIO_TEST_HANG"] = call;
    makeRadio("ExtIO_Test.dll");
    start();
    ASSERT_TRUE(awaitCall("StartHW64 51000000"));
    const pid_t host = hostPid();
    ASSERT_GT(host, 0);
    stop();
    ASSERT_TRUE(awaitCall(logged));
    EXPECT_TRUE(lib.pumpUntil([&] { return reaped(host); }));
    EXPECT_TRUE(objectsGone());
  }
  std::string pidFile() const { return (docs.tree.root() / "hostile.pid").string(); }
  pid_t hostilePid() const {
    if (!lib.pumpUntil([&] { return fs::exists(pidFile()); })) return -1;
    return std::stoi(vc::test::readFile(pidFile()));
  }

  Library lib;
  std::string log;
  documentsTree docs{"Radio"};
  std::string key = uniqueKey("Radio");
  std::string callLog;
  std::map<std::string, std::string> hostEnv;
  void* radio = nullptr;
};

// Samples of the driver's pattern reach the channel scaled by 1/R/50 and rxLevelCalibration: R is
// 128 for an int16 driver whose samples stay within +-128 and 1 for a float driver.
TEST_F(rtltcpRadio, samplesReachAChannelAtTheScaleOfTheirSampleType) {
  struct scaleCase {
    const char* driver;
    int32_t amplitude;
    double scale;
    double unit;  // the driver's sample for pattern value 1
  };
  constexpr double calibration = 2.0;
  const scaleCase cases[] = {
      {"ExtIO_Test.dll", 100, calibration / 6400, 1.0},
      {"ExtIO_Float.dll", 1000, calibration / 50, 1.0 / 32768},
  };
  for (const auto& row : cases) {
    SCOPED_TRACE(row.driver);
    // 24 callbacks of 4096 pairs fill the first chunk of 512 and two of 32768 at 2.4 MS/s.
    hostEnv["EXTIO_TEST_BLOCK"] = "4096";
    hostEnv["EXTIO_TEST_BLOCKS"] = "24";
    hostEnv["EXTIO_TEST_AMPLITUDE"] = std::to_string(row.amplitude);
    key = uniqueKey("Scale");
    channels.clear();
    {
      std::lock_guard<std::mutex> l(iqLock);
      iqBlocks.clear();
    }
    makeRadio(row.driver);
    fn<void(void*, double)>("Radio_setrxLevelCalibration")(radio, calibration);
    addListeningChannel(7100000);
    start();
    constexpr std::size_t expected = 65536;
    ASSERT_TRUE(lib.pumpUntil([] {
      std::lock_guard<std::mutex> l(iqLock);
      std::size_t n = 0;
      for (const auto& b : iqBlocks) n += b.samples.size();
      return n >= expected;
    }));
    stop();
    std::vector<complexF> all;
    for (const auto& b : iqBlocks) {
      EXPECT_EQ(b.centre, 7100000.0);
      EXPECT_EQ(b.rate, 2400000);
      all.insert(all.end(), b.samples.begin(), b.samples.end());
    }
    for (uint64_t j = 0; j < expected; ++j) {
      const double i = vc::extio_test::patternI(j, row.amplitude) * row.unit * row.scale;
      const double q = vc::extio_test::patternQ(j, row.amplitude) * row.unit * row.scale;
      ASSERT_NEAR(all[j].real(), i, std::abs(i) * 1e-6 + 1e-12) << j;
      ASSERT_NEAR(all[j].imag(), q, std::abs(q) * 1e-6 + 1e-12) << j;
    }
    EXPECT_TRUE(objectsGone());
    TearDown();
    radio = nullptr;
    channels.clear();
  }
}

// The local oscillator is receiver 0's frequency times the calibration with the fraction dropped
// (7,100,000 x 1.0000005 = 7,100,003.55), given at start and followed while streaming; the
// window and pause controls reach the driver; the settings go to the driver at start and come
// back at stop, and a later bind receives them at once.
TEST_F(rtltcpRadio, controlsAndSettingsReachTheDriverAndTheSettingsComeBackAtStop) {
  hostEnv["EXTIO_TEST_BLOCK"] = "4096";
  hostEnv["EXTIO_TEST_PACE"] = "2400000";
  makeRadio("ExtIO_Test.dll");
  fn<void(void*, void (*)(double))>("RTLTCPRadio_bindadcPeak")(radio, [](double v) { peaks.add(v); });
  fn<void(void*, double)>("RTLTCPRadio_setfrequencyCalibration")(radio, 1.0000005);
  addChannel(7100000);
  start();
  ASSERT_TRUE(awaitCall("StartHW64 7100003"));

  fn<void(void*, double)>("RTLTCPRadio_setfrequencyCalibration")(radio, 1.000001);
  ASSERT_TRUE(awaitCall("SetHWLO64 7100007"));
  fn<void(void*, bool)>("RTLTCPRadio_setShowGui")(radio, false);
  ASSERT_TRUE(awaitCall("SwitchGUI"));
  fn<void(void*, bool)>("RTLTCPRadio_setPause")(radio, true);
  ASSERT_TRUE(awaitCall("StopHW"));
  fn<void(void*, bool)>("RTLTCPRadio_setPause")(radio, false);
  ASSERT_TRUE(awaitCall("StartHW64 7100007"));
  // The int16 pattern of amplitude 1000 goes beyond +-128, so R is 32768.
  ASSERT_TRUE(lib.pumpUntil([] { return peaks.size() > 0; }));
  EXPECT_DOUBLE_EQ(peaks.items().front(), 1000.0 / 32768);

  stop();
  ASSERT_TRUE(lib.pumpUntil([] { return settingsSeen.size() == 1; }));
  EXPECT_EQ(settingsSeen.items(), std::vector<std::string>{"1,0,auto"});
  EXPECT_TRUE(objectsGone());
  EXPECT_EQ(count("SwitchGUI"), 1);
  EXPECT_EQ(count("OpenHW"), 1);
  for (const auto& line : calls()) EXPECT_EQ(line.rfind("ExtIoSetSetting", 0), std::string::npos) << line;

  // The next run sends the kept settings, item i as setting i, and the driver's report replaces
  // them: this driver has three settings, so the fourth item is not reported back.
  fn<void(void*, const char*)>("RTLTCPRadio_setDeviceSettings")(radio, "2,5,manual,extra");
  start();
  ASSERT_TRUE(lib.pumpUntil([&] { return count("StartHW64 7100007") == 2; }));
  stop();
  ASSERT_TRUE(lib.pumpUntil([] { return settingsSeen.size() == 2; }));
  EXPECT_EQ(settingsSeen.items().back(), "2,5,manual");
  std::vector<std::string> sets;
  for (const auto& line : calls())
    if (line.rfind("ExtIoSetSetting", 0) == 0) sets.push_back(line);
  EXPECT_EQ(sets, (std::vector<std::string>{"ExtIoSetSetting 0 2", "ExtIoSetSetting 1 5", "ExtIoSetSetting 2 manual",
                                            "ExtIoSetSetting 3 extra"}));
  EXPECT_TRUE(objectsGone());

  fn<void(void*, void (*)(const char*))>("RTLTCPRadio_bindDeviceSettings")(
      radio, [](const char* s) { laterBindSettings.add(s); });
  ASSERT_TRUE(lib.pumpUntil([] { return laterBindSettings.size() == 1; }));
  EXPECT_EQ(laterBindSettings.items().front(), "2,5,manual");
}

// A start without a channel makes one at 51 MHz and tunes the driver there; a second start while
// streaming starts nothing more.
TEST_F(rtltcpRadio, aStartWithoutAChannelMakesOneAt51MHzAndASecondStartChangesNothing) {
  hostEnv["EXTIO_TEST_PACE"] = "2400000";
  makeRadio("ExtIO_Test.dll");
  start();
  ASSERT_TRUE(lib.pumpUntil([] { return channels.size() == 1; }));
  EXPECT_EQ(channelFrequencies.items().front(), 51000000);
  ASSERT_TRUE(awaitCall("StartHW64 51000000"));
  start();
  ASSERT_TRUE(lib.echoBarrier(radio));
  stop();
  EXPECT_EQ(count("OpenHW"), 1);
  EXPECT_EQ(count("StartHW64 51000000"), 1);
  EXPECT_EQ(channels.size(), 1u);
  EXPECT_TRUE(objectsGone());
}

// Releasing a started radio ends its bridge: the thread is joined before the radio goes, the
// host is told to stop and the named objects are removed.
TEST_F(rtltcpRadio, releasingAStartedRadioEndsTheBridge) {
  hostEnv["EXTIO_TEST_PACE"] = "2400000";
  makeRadio("ExtIO_Test.dll");
  fn<void(void*, void (*)(int32_t))>("asyncObject_bindDeleted")(radio, [](int32_t v) { deletions.add(v); });
  start();
  ASSERT_TRUE(awaitCall("StartHW64 51000000"));
  fn<void(void*)>("RTLTCPRadio_release")(radio);
  radio = nullptr;
  ASSERT_TRUE(lib.pumpUntil([] { return deletions.size() == 1; }));
  EXPECT_TRUE(objectsGone());
  ASSERT_TRUE(awaitCall("CloseHW"));
}

// A host that dies while streaming leaves the radio waiting; the stop still ends the thread and
// removes the objects, and the next start runs a new host.
TEST_F(rtltcpRadio, aHostThatDiesIsSurvivedAndTheNextStartRunsANewOne) {
  hostEnv["EXTIO_TEST_PACE"] = "2400000";
  makeRadio("ExtIO_Test.dll");
  start();
  ASSERT_TRUE(awaitCall("StartHW64 51000000"));
  const pid_t host = hostPid();
  ASSERT_GT(host, 0);
  ASSERT_EQ(::kill(host, SIGKILL), 0);
  ASSERT_TRUE(lib.pumpUntil([&] { return hostPid() < 0 || !fs::exists("/proc/" + std::to_string(host)); }));
  stop();
  EXPECT_TRUE(objectsGone());

  start();
  ASSERT_TRUE(lib.pumpUntil([&] { return count("StartHW64 51000000") == 2; }));
  stop();
  ASSERT_TRUE(lib.pumpUntil([] { return settingsSeen.size() == 1; }));
  EXPECT_EQ(settingsSeen.items().front(), "1,0,auto");
  EXPECT_TRUE(objectsGone());
}

// A driver stuck in a call keeps its host from ending by itself; the host still ends within a few
// seconds of the stop (its own watchdog), and the library reaps it: no process and no zombie is
// left, whether the driver hangs on the main thread or on the command thread.
TEST_F(rtltcpRadio, aHostWhoseDriverHangsOnTheMainThreadEndsAfterTheStop) { hostEndsDespiteHangIn("CloseHW", "CloseHW"); }
TEST_F(rtltcpRadio, aHostWhoseDriverHangsOnTheCommandThreadEndsAfterTheStop) {
  hostEndsDespiteHangIn("ExtIoGetSetting", "ExtIoGetSetting 0");
}

// A host that takes the lock of the queue the library receives on and dies holding it: the stop
// (which collects the settings report from that queue) still returns, and the objects go.
TEST_F(rtltcpRadio, aHostThatDiesHoldingTheQueueLockDoesNotHoldUpTheStop) {
  makeHostileRadio("lockAndDie");
  start();
  const pid_t host = hostilePid();
  ASSERT_GT(host, 0);
  ASSERT_TRUE(lib.pumpUntil([&] { return reaped(host); }));
  stop();
  EXPECT_TRUE(objectsGone());
}

// A host that holds that lock and never ends: the stop returns at its deadlines, and the library
// ends the host a few seconds later and reaps it.
TEST_F(rtltcpRadio, aHostThatHoldsTheQueueLockAndNeverEndsIsEndedAfterTheStop) {
  makeHostileRadio("lockAndHang");
  start();
  const pid_t host = hostilePid();
  ASSERT_GT(host, 0);
  stop();
  EXPECT_TRUE(objectsGone());
  EXPECT_TRUE(lib.pumpUntil([&] { return reaped(host); }));
}

// A driver whose rate the bridge refuses keeps delivering blocks: the refusal is written to
// standard output once for that rate, not once per block.
TEST_F(rtltcpRadio, aRefusedSampleRateIsWrittenOnceNotOncePerBlock) {
  hostEnv["EXTIO_TEST_RATE"] = "384001";
  hostEnv["EXTIO_TEST_BLOCKS"] = "300";
  hostEnv["EXTIO_TEST_MARK_END"] = "1";
  makeRadio("ExtIO_Test.dll");
  const std::string captured = (docs.tree.root() / "stdout.txt").string();
  std::fflush(stdout);
  const int saved = ::dup(1);
  const int file = ::open(captured.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
  ASSERT_GE(file, 0);
  ::dup2(file, 1);
  ::close(file);
  start();
  const bool delivered = awaitCall("delivered");
  stop();
  std::fflush(stdout);
  ::dup2(saved, 1);
  ::close(saved);
  ASSERT_TRUE(delivered);
  const auto out = lines(vc::test::readFile(captured), "\r\n");
  EXPECT_EQ(std::count(out.begin(), out.end(), "384000  384001  384001 samplerate not supported"), 1)
      << vc::test::readFile(captured);
  EXPECT_EQ(std::count_if(out.begin(), out.end(),
                          [](const std::string& l) { return l.find("samplerate") != std::string::npos; }),
            1);
}

// A key that is no plain file name could name objects or a driver outside the driver folder: the
// bridge refuses it with a log line and makes nothing.
TEST_F(rtltcpRadio, aKeyThatIsNoPlainFileNameIsRefusedWithALogLine) {
  radio = fn<void*()>("RTLTCPRadio_create")();
  fn<void(void*, const char*)>("RTLTCPRadio_setDriverExe")(radio, EXTIO_HOST_EXE);
  fn<void(void*, const char*)>("RTLTCPRadio_setDriverKey")(radio, "../ExtIO_Test.dll");
  start();
  ASSERT_TRUE(lib.pumpUntil([&] {
    return vc::test::readFile(log).find("exe driver stop driver key is not a plain file name: ../ExtIO_Test.dll") !=
           std::string::npos;
  }));
  stop();
  for (const char* outside : {"/dev/ExtIO_Test.dll", "/dev/ExtIO_Test.dllmq", "/dev/ExtIO_Test.dllmqdr"})
    EXPECT_FALSE(fs::exists(outside)) << outside;
}

}  // namespace
