// The re-tune pacing of SDRPlayRadio with a clock of the test's own, on the radio object itself
// (the clock cannot be reached through the C interface), against the stand-in SDRplay API.
#include "radios/sdrplay/SDRPlayRadio.h"

#include <dlfcn.h>
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <cstdlib>
#include <functional>
#include <future>
#include <memory>
#include <string>
#include <vector>

#include "chain/Wireless.h"
#include "discoveryHarness.h"
#include "files.h"
#include "runtime/startup.h"
#include "sdrplayFakeControl.h"

namespace {

using namespace std::chrono_literals;
using vc::SDRPlayRadio;

std::atomic<int64_t> nowUs{0};
std::atomic<int> clockReads{0};

// Runs f on o's executor behind everything queued there, and waits for it.
void await(vc::asyncObject& o, std::function<void()> f) {
  std::promise<void> done;
  o.queueSeqItem("test.await", [&] {
    f();
    done.set_value();
  });
  done.get_future().wait();
}

// The environment is set and the runtime started once per process, before any of its threads
// run; the root object's data folder gives every radio after the first a private copy of the
// stand-in, which loadedFakeSdrplay finds.
struct processRuntime {
  processRuntime() {
    ::unsetenv("JACK_DEFAULT_SERVER");
    ::setenv("JACK_NO_START_SERVER", "1", 1);
    ::setenv("VESTACORE_SDRPLAY_API", VESTA_FAKE_SDRPLAY, 1);
    ::setenv("VESTA_FAKE_SDRPLAY_DEVICES", "SN1:255,DUO:3", 1);
    ::unsetenv("VESTA_FAKE_SDRPLAY_FAIL");
    vc::initLibrary(vc::test::tempLogPathForUnit("sdrplayTune").c_str(), 1);
    root = vc::Wireless::makeForApi(vc::globalSyncTask());
    await(*root, [this] { root->Init(data.path()); });
  }
  vc::test::tempFolder data;
  std::shared_ptr<vc::Wireless> root;
};

processRuntime& process() {
  static auto* p = new processRuntime;  // lives until the process ends, as the runtime does
  return *p;
}

class sdrplayTune : public ::testing::Test {
 protected:
  void SetUp() override {
    const auto& data = process().data.path();
    nowUs.store(0);
    clockReads.store(0);
    radio = SDRPlayRadio::makeForApi(vc::globalSyncTask());
    radio->setTuneClock([] {
      clockReads.fetch_add(1);
      return std::chrono::steady_clock::time_point(std::chrono::microseconds(nowUs.load()));
    });
    fake = vc::test::loadedFakeSdrplay(VESTA_FAKE_SDRPLAY, data);
    ASSERT_NE(fake, nullptr);
  }
  // The radio's stop queues each channel's stop, which logs: it must have run before the process
  // ends and takes the logger with it.
  void TearDown() override {
    onRadio([&] { radio->stop(); });
    tuned();
    for (const auto& channel : radio->channels()) await(*channel, [] {});
  }

  // Runs f on the radio's executor behind everything queued there, and waits for it.
  void onRadio(std::function<void()> f) { await(*radio, std::move(f)); }
  // The radio's work and every "dotune" it posted have run.
  void tuned() {
    onRadio([] {});
    await(*radio->tuneObject(), [] {});
  }
  void open(const char* serial, const char* model) {
    onRadio([&] {
      radio->SampleRate.clientSet(2000000);
      radio->SerialNo.clientSet(serial);
      radio->Model.clientSet(model);
      radio->start();
    });
    tuned();
  }
  // Moves the first channel (and so its receiver) to f; every move ends in a "dotune".
  void moveTo(int64_t f, int64_t atUs) {
    nowUs.store(atUs);
    onRadio([&] { radio->assignReceivers(f, radio->channels().front().get(), 1); });
    tuned();
  }
  void rfChanged() {
    int16_t zero[4] = {};
    ASSERT_TRUE(fake->stream(0, zero, zero, 4, 1));
  }
  // The RF frequencies sent since the last call, as (tuner, Hz).
  std::vector<std::pair<int32_t, double>> sent() {
    std::vector<vc::test::fakeSdrplayCall> calls;
    fake->calls(&calls);
    fake->reset();
    std::vector<std::pair<int32_t, double>> out;
    for (auto& c : calls)
      if (c.entry == "Update" && c.reason == vc::sdrplay::updateRfFrequency)
        out.emplace_back(c.tuner, c.tuner == 1 ? c.params.a.tuner.rfFreq.rfHz : c.params.b.tuner.rfFreq.rfHz);
    return out;
  }
  using sends = std::vector<std::pair<int32_t, double>>;

  std::shared_ptr<SDRPlayRadio> radio;
  const vc::test::fakeSdrplayControl* fake = nullptr;
};

TEST_F(sdrplayTune, oneFrequencyUpdateIsOutstandingUntilTheStreamReportsItOr601msPass) {
  open("SN1", "RSP1A");
  EXPECT_EQ(sent(), (sends{{1, 99000000.0}}));
  moveTo(14000000, 50000);
  EXPECT_EQ(sent(), sends{});
  moveTo(14000000, 600999);
  EXPECT_EQ(sent(), sends{});
  moveTo(14000000, 601000);
  EXPECT_EQ(sent(), (sends{{1, 14000000.0}}));
  // The stream's report lets the next one go at once.
  moveTo(7000000, 650000);
  EXPECT_EQ(sent(), sends{});
  rfChanged();
  moveTo(7000000, 660000);
  EXPECT_EQ(sent(), (sends{{1, 7000000.0}}));
  // A failed update is tried again by the next "dotune", without waiting.
  rfChanged();
  fake->script("Update");
  moveTo(3500000, 670000);
  EXPECT_EQ(sent(), (sends{{1, 3500000.0}}));
  moveTo(3500000, 680000);
  EXPECT_EQ(sent(), (sends{{1, 3500000.0}}));
  // A changed calibration retunes with the factor.
  rfChanged();
  nowUs.store(690000);
  onRadio([&] { radio->frequencyCalibration.clientSet(1.000002); });
  tuned();
  const auto calibrated = sent();
  ASSERT_EQ(calibrated.size(), 1u);
  EXPECT_NEAR(calibrated[0].second, 3500007.0, 1e-6);
}

TEST_F(sdrplayTune, tunerBOfADualTunerRspDuoIsSentItsFrequencyOnce) {
  open("DUO", "RSPduo");
  ASSERT_EQ(radio->receiverRecords().size(), 2u);
  EXPECT_EQ(sent(), (sends{{1, 99000000.0}}));
  rfChanged();
  moveTo(99000000, 10000);
  EXPECT_EQ(sent(), (sends{{2, 99000000.0}}));
  for (int k = 0; k < 3; ++k) {
    rfChanged();
    moveTo(99000000, 20000 + k * 10000);
    EXPECT_EQ(sent(), sends{});
  }
}

TEST_F(sdrplayTune, theRspDuoAgainAddsNoSecondReceiverRecord) {
  onRadio([&] {
    radio->SampleRate.clientSet(2000000);
    for (const char* model : {"RSPduo", "RSP1A", "RSPduo"}) radio->Model.clientSet(model);
  });
  EXPECT_EQ(radio->receiverRecords().size(), 2u);
}

TEST_F(sdrplayTune, blocksOfEightPacketsFeedTheReceiverAndTheMeterIsPublishedWithOneDotune) {
  open("SN1", "RSP1A");
  std::vector<int16_t> i(1008, 1), q(1008, 1);
  auto fill = [&] {
    int64_t f = 0;
    onRadio([&] { f = radio->receiverRecords()[0].fillPos; });
    return f;
  };
  for (int k = 0; k < 8; ++k) ASSERT_TRUE(fake->stream(0, i.data(), q.data(), 1008, 0));
  tuned();
  EXPECT_EQ(fill(), 0) << "eight packets stay in the block";
  ASSERT_TRUE(fake->stream(0, i.data(), q.data(), 1008, 0));
  tuned();
  // 8064 samples: the record's first chunk of 512, then 7552 of a chunk of 32768 at 2 MHz.
  EXPECT_EQ(fill(), 7552);
  // 393 packets post 49 blocks: 395,136 samples, not yet 200 ms at 2 MHz.
  for (int k = 9; k < 393; ++k) ASSERT_TRUE(fake->stream(0, i.data(), q.data(), 1008, 0));
  tuned();
  const int before = clockReads.load();
  EXPECT_FALSE(radio->adcPeak.hasValue());
  for (int k = 0; k < 8; ++k) ASSERT_TRUE(fake->stream(0, i.data(), q.data(), 1008, 0));
  tuned();
  EXPECT_TRUE(radio->adcPeak.hasValue());
  EXPECT_EQ(clockReads.load(), before + 1);
}

}  // namespace
