// The bridge radio's streaming thread, without its radio: a stand-in radio records what reaches
// it while the real host program runs the test drivers.
#include "radios/extio/bridgeStream.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <complex>
#include <cstdlib>
#include <filesystem>
#include <map>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "eventually.h"
#include "extioTestSupport.h"
#include "files.h"
#include "testPattern.h"

namespace {

using namespace std::chrono_literals;
using vc::extio_test::documentsTree;
using vc::extio_test::lines;
using vc::extio_test::uniqueKey;

class standInRadio : public vc::extio::bridgeRadio {
 public:
  bool streaming() const override { return running; }
  bool showGui() const override { return gui; }
  bool pause() const override { return paused; }
  uint64_t loFrequency() const override { return lo; }
  double levelCalibration() const override { return calibration; }
  int32_t receiverRate() const override { return rate; }
  void setReceiverRate(int32_t r) override { rate = r; }
  // Fills in uneven pieces, as a radio cutting the stream into chunks does.
  void deliver(const vc::extio::fillFunction& fill, uint64_t count) override {
    std::vector<std::complex<float>> block(count);
    for (uint64_t at = 0; at < count; at += std::min<uint64_t>(300, count - at)) fill(block.data() + at, std::min<uint64_t>(300, count - at));
    std::lock_guard<std::mutex> l(lock);
    delivered += count;
    if (keepSamples) samples.insert(samples.end(), block.begin(), block.end());
  }
  void publishPeak(double level) override {
    std::lock_guard<std::mutex> l(lock);
    peaks.push_back(level);
  }
  void publishSettings(const std::string& s) override {
    std::lock_guard<std::mutex> l(lock);
    settings.push_back(s);
  }
  uint64_t deliveredCount() {
    std::lock_guard<std::mutex> l(lock);
    return delivered;
  }
  std::size_t peakCount() {
    std::lock_guard<std::mutex> l(lock);
    return peaks.size();
  }

  std::atomic<bool> running{true};
  std::atomic<bool> gui{true};
  std::atomic<bool> paused{false};
  std::atomic<uint64_t> lo{51000000};
  std::atomic<double> calibration{1.0};
  std::atomic<int32_t> rate{2400000};
  bool keepSamples = true;
  std::mutex lock;
  uint64_t delivered = 0;
  std::vector<std::complex<float>> samples;
  std::vector<double> peaks;
  std::vector<std::string> settings;
};

// One run of the bridge with a test driver copied under a fresh key; the driver's behaviour
// comes from the environment its host is started with, never from this process's, which the
// bridge threads of other runs may be reading.
struct bridgeRun {
  bridgeRun(const std::string& tag, const std::string& driver, const std::vector<std::pair<const char*, std::string>>& env)
      : docs(tag), key(uniqueKey(tag)) {
    if (!driver.empty()) docs.addDriver(driver, key);
    callLog = (docs.tree.root() / "calls.log").string();
    std::map<std::string, std::string> hostEnv{{"XDG_DOCUMENTS_DIR", docs.documents.string()}, {"EXTIO_TEST_LOG", callLog}};
    for (const auto& [name, value] : env) hostEnv[name] = value;
    host = vc::extio_test::hostWithEnvironment(docs.tree.root(), hostEnv);
  }
  // exe: the host program; empty for the test's host with the run's environment.
  void start(const std::string& settings = "", const std::string& exe = "") {
    thread = std::thread([this, settings, exe = exe.empty() ? host : exe] {
      result = vc::extio::runBridge(radio, key, exe, settings);
    });
  }
  bool stop() {
    radio.running = false;
    thread.join();
    return result;
  }
  std::vector<std::string> calls() const { return lines(vc::test::readFile(callLog)); }
  bool called(const std::string& line) const {
    const auto c = calls();
    return std::find(c.begin(), c.end(), line) != c.end();
  }
  bool objectsGone() const {
    for (const auto& n : {key, key + "mq", key + "mqdr"})
      if (std::filesystem::exists("/dev/shm/" + n)) return false;
    return true;
  }

  documentsTree docs;
  std::string key;
  std::string callLog;
  std::string host;
  standInRadio radio;
  std::thread thread;
  bool result = false;
};

// Samples arrive scaled by 1/R/50 and the level calibration: R is 128 for int16 until a block
// goes beyond +-128, then 32768 from the next block on; float drivers have R = 1.
TEST(extioStream, samplesArriveAtTheScaleOfTheirSampleType) {
  struct scaleCase {
    const char* driver;
    int32_t amplitude;
    double firstScale;  // the first block's
    double laterScale;
  };
  constexpr double calibration = 2.0;
  const scaleCase cases[] = {
      {"ExtIO_Test.dll", 100, calibration / 6400, calibration / 6400},
      {"ExtIO_Test.dll", 1000, calibration / 6400, calibration / 1638400},
      {"ExtIO_Float.dll", 1000, calibration / 50, calibration / 50},
  };
  constexpr uint64_t pairs = 1000, blocks = 3;
  for (const auto& c : cases) {
    SCOPED_TRACE(std::string(c.driver) + " amplitude " + std::to_string(c.amplitude));
    bridgeRun run("Scale", c.driver,
                  {{"EXTIO_TEST_BLOCK", std::to_string(pairs)}, {"EXTIO_TEST_BLOCKS", std::to_string(blocks)},
                   {"EXTIO_TEST_AMPLITUDE", std::to_string(c.amplitude)}});
    run.radio.calibration = calibration;
    run.start();
    ASSERT_TRUE(vc::test::eventually([&] { return run.radio.deliveredCount() == pairs * blocks; }));
    ASSERT_TRUE(run.stop());
    const bool isFloat = std::string(c.driver) == "ExtIO_Float.dll";
    for (uint64_t j = 0; j < pairs * blocks; ++j) {
      const double scale = j < pairs ? c.firstScale : c.laterScale;
      double i = vc::extio_test::patternI(j, c.amplitude), q = vc::extio_test::patternQ(j, c.amplitude);
      if (isFloat) i /= 32768, q /= 32768;
      ASSERT_NEAR(run.radio.samples[j].real(), i * scale, std::abs(i * scale) * 1e-6 + 1e-12) << j;
      ASSERT_NEAR(run.radio.samples[j].imag(), q * scale, std::abs(q * scale) * 1e-6 + 1e-12) << j;
    }
    EXPECT_TRUE(run.objectsGone());
  }
}

TEST(extioStream, commandsAndSettingsReachTheDriverAndTheReportComesBack) {
  bridgeRun run("Commands", "ExtIO_Test.dll", {{"EXTIO_TEST_BLOCK", "4096"}});
  run.radio.keepSamples = false;
  run.radio.lo = 7100003;
  // The middle item does not fit the 32-byte field and is not sent.
  run.start("1," + std::string(32, 'x') + ",auto");
  ASSERT_TRUE(vc::test::eventually([&] { return run.radio.deliveredCount() > 0; }));
  EXPECT_TRUE(run.called("StartHW64 7100003"));
  run.radio.lo = 14000000;
  ASSERT_TRUE(vc::test::eventually([&] { return run.called("SetHWLO64 14000000"); }));
  run.radio.gui = false;
  ASSERT_TRUE(vc::test::eventually([&] { return run.called("SwitchGUI"); }));
  run.radio.paused = true;
  ASSERT_TRUE(vc::test::eventually([&] { return run.called("StopHW"); }));
  run.radio.paused = false;
  ASSERT_TRUE(vc::test::eventually([&] { return run.called("StartHW64 14000000"); }));
  ASSERT_TRUE(vc::test::eventually([&] { return run.radio.peakCount() > 0; }));
  ASSERT_TRUE(run.stop());

  const auto calls = run.calls();
  const std::vector<std::string> sets(calls.begin() + 2, calls.begin() + 4);
  EXPECT_EQ(sets, (std::vector<std::string>{"ExtIoSetSetting 0 1", "ExtIoSetSetting 2 auto"}));
  EXPECT_EQ(std::count(calls.begin(), calls.end(), "SwitchGUI"), 1);
  EXPECT_EQ(std::count(calls.begin(), calls.end(), "OpenHW"), 1);
  EXPECT_EQ(run.radio.settings, std::vector<std::string>{"1,0,auto"});
  EXPECT_TRUE(run.objectsGone());
  // The int16 pattern of amplitude 1000 has switched R to 32768.
  EXPECT_NEAR(run.radio.peaks.back(), 1000.0 / 32768, 1e-9);
}

TEST(extioStream, theDriversRateBecomesTheReceiversUnlessTheResamplerCannotTakeIt) {
  struct rateCase {
    int32_t driverRate;
    int32_t receiverRate;
    bool delivers;
  };
  const rateCase cases[] = {{1200000, 1200000, true}, {384001, 2400000, false}, {2400000, 2400000, true}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.driverRate);
    bridgeRun run("Rate", "ExtIO_Test.dll",
                  {{"EXTIO_TEST_BLOCK", "65536"}, {"EXTIO_TEST_BLOCKS", "20"},
                   {"EXTIO_TEST_RATE", std::to_string(c.driverRate)}});
    run.radio.keepSamples = false;
    run.start();
    // More than 200 ms of samples at either rate: the level update shows every block was taken.
    ASSERT_TRUE(vc::test::eventually([&] { return run.radio.peakCount() > 0; }));
    ASSERT_TRUE(run.stop());
    EXPECT_EQ(run.radio.rate, c.receiverRate);
    EXPECT_EQ(run.radio.delivered > 0, c.delivers);
  }
}

TEST(extioStream, aStopBeforeTheHostIsReadyStillEndsCleanly) {
  // No driver under the key: the host ends at once without reporting ready.
  bridgeRun run("NotReady", "", {});
  run.start("1,0");
  EXPECT_TRUE(run.stop());
  EXPECT_TRUE(run.radio.settings.empty());
  EXPECT_TRUE(run.objectsGone());
}

TEST(extioStream, aHostThatCannotBeStartedEndsTheThreadEarly) {
  bridgeRun run("NoHost", "ExtIO_Test.dll", {});
  run.start("", "/nonexistent/VestaExtIOsource");
  run.thread.join();
  EXPECT_FALSE(run.result);
  EXPECT_TRUE(run.objectsGone());
  EXPECT_FALSE(std::filesystem::exists(run.callLog));
}

TEST(extioStream, aKeyThatIsNoPlainFileNameIsRefused) {
  standInRadio radio;
  EXPECT_THROW(vc::extio::runBridge(radio, "../ExtIO_Test.dll", EXTIO_HOST_EXE, ""), std::invalid_argument);
  EXPECT_THROW(vc::extio::runBridge(radio, "", EXTIO_HOST_EXE, ""), std::invalid_argument);
}

}  // namespace
