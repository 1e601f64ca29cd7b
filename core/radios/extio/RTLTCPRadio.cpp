#include "radios/extio/RTLTCPRadio.h"

#include <cmath>
#include <cstdio>
#include <limits>
#include <mutex>

#include "platform/threadPriority.h"
#include "radios/extio/bridgeStream.h"
#include "runtime/runLogged.h"

namespace vc {

namespace {

constexpr int64_t startFrequency = 51'000'000;
constexpr int32_t startRate = 2'400'000;

// Receiver 0's frequency times the calibration, the fraction dropped. A product that is negative,
// not a number or beyond the header's signed 64-bit word would make the conversion undefined, so
// it is held to 0 .. 2^63 - 1.
uint64_t calibratedLo(int64_t frequency, double calibration) {
  const double lo = static_cast<double>(frequency) * calibration;
  if (!(lo > 0.0)) return 0;
  if (lo >= 9223372036854775807.0) return static_cast<uint64_t>(std::numeric_limits<int64_t>::max());
  return static_cast<uint64_t>(lo);
}

}  // namespace

// What the streaming thread sees of the radio. The thread shares receiver 0's record with the
// executor and the channels, so it reads and writes it under the Radio mutex; the scalar
// properties are atomics. Published values go to the executor as sequential tasks that hold only
// a weak reference, so the thread never keeps the radio alive (its destructor joins the thread).
class RTLTCPRadio::bridgeAdapter final : public extio::bridgeRadio {
 public:
  explicit bridgeAdapter(RTLTCPRadio& radio) : radio_(radio), self_(radio.weak_from_this()) {}

  bool streaming() const override { return radio_.running_.load(); }
  bool showGui() const override { return radio_.ShowGui.get(); }
  bool pause() const override { return radio_.Pause.get(); }
  uint64_t loFrequency() const override {
    int64_t frequency = 0;
    {
      const auto l = radio_.lockState();
      if (!radio_.receiverRecords().empty()) frequency = radio_.receiverRecords()[0].frequency;
    }
    return calibratedLo(frequency, radio_.frequencyCalibration.get());
  }
  double levelCalibration() const override { return radio_.rxLevelCalibration.get(); }
  int32_t receiverRate() const override {
    const auto l = radio_.lockState();
    return radio_.receiverRecords().empty() ? 0 : radio_.receiverRecords()[0].sampleRate;
  }
  void setReceiverRate(int32_t rate) override {
    const auto l = radio_.lockState();
    radio_.setReceiverRate(0, rate);
  }
  void deliver(const extio::fillFunction& fill, uint64_t count) override {
    radio_.processRxChunkLocked([&fill](complexFloat* destination, uint64_t n) { fill(destination, n); }, count);
  }
  void publishPeak(double level) override {
    radio_.queueSeqItem("radio.adcPeak", [self = self_, level] {
      if (auto r = self.lock()) static_cast<RTLTCPRadio&>(*r).adcPeak.set(level, true);
    });
  }
  void publishSettings(const std::string& settings) override {
    radio_.queueSeqItem("radio.DeviceSettings", [self = self_, settings] {
      if (auto r = self.lock()) static_cast<RTLTCPRadio&>(*r).DeviceSettings.set(settings, true);
    });
  }

 private:
  RTLTCPRadio& radio_;
  std::weak_ptr<asyncObject> self_;
};

RTLTCPRadio::RTLTCPRadio(const std::shared_ptr<syncTask>& creator) : Radio(creator) {
  receiverRecord record;
  record.chunk = buff<complexFloat>(512);
  record.frequency = startFrequency;
  record.sampleRate = startRate;
  appendReceiver(std::move(record));
}

RTLTCPRadio::~RTLTCPRadio() { endThread(); }

std::shared_ptr<RTLTCPRadio> RTLTCPRadio::makeForApi(std::shared_ptr<syncTask> globalExecutor) {
  // The Radio base makes the radio's own executor on the pool of the one given.
  return std::make_shared<RTLTCPRadio>(globalExecutor);
}

void RTLTCPRadio::startRadio() {
  std::printf("start radio 0\r\n%d\r\n", running_.load() ? 1 : 0);
  if (running_.load()) return;
  if (channels().empty()) addVtrx(startFrequency, 0, 0);
  // With the flag clear, any earlier thread was joined by the stop that cleared it.
  running_.store(true);
  std::fputs("start radio 2\r\n", stdout);
  commsThread_ = std::thread([this, key = DriverKey.get(), exe = DriverExe.get(), settings = DeviceSettings.get()] {
    commsLoop(key, exe, settings);
  });
  std::fputs("start radio 3\r\n", stdout);
}

void RTLTCPRadio::stopRadio() {
  std::fputs("@@stopping\r\n", stdout);
  endThread();
  std::fputs("@@stopped\r\n", stdout);
}

void RTLTCPRadio::endThread() {
  running_.store(false);
  if (commsThread_.joinable()) commsThread_.join();
}

void RTLTCPRadio::commsLoop(const std::string& key, const std::string& exe, const std::string& settings) {
  const auto priority = platform::setProAudioPriority();
  std::fputs("comms thread\r\n", stdout);
  bridgeAdapter adapter(*this);
  bool ended = false;
  bool failed = true;
  runLogged({"exe driver stop {} ", "exe driver stop ??"}, nullptr, [&] {
    ended = extio::runBridge(adapter, key, exe, settings);
    failed = false;
  });
  if (ended) running_.store(false);
  platform::revertProAudioPriority(priority);
  if (ended || failed) std::fputs("exit exe driver thread\r\n", stdout);
}

}  // namespace vc
