/*
 * Carries out one start of the ExtIO bridge on the library's side. runBridge makes the block and
 * the queues, starts the host, waits for its marker, sends the stored settings and lets streamLoop
 * empty the ring until the radio stops streaming. In that loop filledSem announces a slot with
 * samples, lockSem guards the block while it is read and freeSem hands the slot back, while
 * control changes and keep-alives go through the queue to the host. Samples leave through
 * bridgeRadio::deliver, filled by a slotReader on the current slot. At the end the host is told to
 * stop and its settings are collected.
 */
#include "radios/extio/bridgeStream.h"

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <stdexcept>

#include <spdlog/spdlog.h>

#include "radios/extio/extioBridge.h"
#include "radios/extio/hostProcess.h"
#include "chain/rationalResampler.h"
#include "runtime/arrayMath.h"
#include "runtime/repeatLimitedLog.h"

namespace vc::extio {

namespace {

using namespace std::chrono_literals;

constexpr auto readyWait = 500ms;
constexpr auto stepWait = 200ms;
constexpr int32_t resamplerRate = 384000;
// Divided by resamplerRate this allows a down factor of at most 31250; 31251 is refused.
constexpr int64_t largestDecimatedSpan = 12'000'000'000;

// The three named objects of one start. Only names this start created are removed, so a failure
// to create (an object of another user under the key, say) leaves that object alone.
class bridgeObjects {
 public:
  explicit bridgeObjects(const std::string& key)
      : key_(key), toLibraryName_(queueToLibraryName(key)), toHostName_(queueToHostName(key)) {
    if (!validDriverKey(key)) throw std::invalid_argument("driver key is not a plain file name: " + key);
    // Clears what an earlier run may have left under these names, so that the create calls below
    // start from new objects.
    for (const auto* name : {&key_, &toLibraryName_, &toHostName_})
      if (!removeIfOurs(*name)) throw std::runtime_error(*name + " belongs to another user");
    block_ = sharedBlockMapping::create(key_);
    madeBlock_ = true;
    fromHost_ = bridgeQueue::create(toLibraryName_);
    madeFromHost_ = true;
    toHost_ = bridgeQueue::create(toHostName_);
    madeToHost_ = true;
  }
  ~bridgeObjects() {
    toHost_.reset();
    fromHost_.reset();
    if (madeToHost_) removeShared(toHostName_);
    if (madeFromHost_) removeShared(toLibraryName_);
    block_.reset();
    if (madeBlock_) removeShared(key_);
  }
  bridgeObjects(const bridgeObjects&) = delete;
  bridgeObjects& operator=(const bridgeObjects&) = delete;

  driverSharedBlock& block() { return block_->block(); }
  bridgeQueue& fromHost() { return *fromHost_; }
  void send(int32_t command) { toHost_->send(commandMessage(command)); }
  void send(const driverMessage& m) { toHost_->send(m); }

 private:
  std::string key_;
  std::string toLibraryName_;
  std::string toHostName_;
  std::unique_ptr<sharedBlockMapping> block_;
  std::unique_ptr<bridgeQueue> fromHost_;
  std::unique_ptr<bridgeQueue> toHost_;
  bool madeBlock_ = false;
  bool madeFromHost_ = false;
  bool madeToHost_ = false;
};

bool isMarker(const driverMessage& m) { return m.kind == kindCommand && m.id == cmdMarker; }

void waitForReady(bridgeRadio& radio, bridgeObjects& objects) {
  // There is no overall time limit: the loop ends with the marker or when streaming() turns false,
  // which is why runBridge asks streaming() again afterwards.
  while (radio.streaming()) {
    auto m = objects.fromHost().receive(readyWait);
    if (m && isMarker(*m)) {
      std::fputs("radio ready\r\n", stdout);
      return;
    }
  }
}

// DeviceSettings item i becomes setting i; an item the 32-byte field cannot hold would reach the
// driver cut short, so it is not sent at all and the driver keeps its own value.
void sendSettings(bridgeObjects& objects, const std::string& settings) {
  // Without this return an empty text would count as one item and be sent as an empty setting 0.
  if (settings.empty()) return;
  // The settings came back from the host at the last stop, as many as it chose to report.
  repeatLimitedLog tooLong(spdlog::level::err);
  int32_t index = 0;
  // The index also advances past an item that is not sent, so later items keep their numbers:
  // "a,,b" gives 0 = a, 1 = empty, 2 = b.
  for (std::size_t start = 0;; ++index) {
    const std::size_t comma = settings.find(',', start);
    const std::string item = settings.substr(start, comma == std::string::npos ? std::string::npos : comma - start);
    if (item.size() < sizeof(driverMessage::name))
      objects.send(setSettingMessage(index, item));
    else
      tooLong("extio setting {} too long for the driver: {}", index, item);
    if (comma == std::string::npos) break;
    start = comma + 1;
  }
}

std::string collectReport(bridgeObjects& objects) {
  std::string report;
  while (auto m = objects.fromHost().receive(stepWait)) {
    if (m->kind == kindSettingEntry) {
      if (!report.empty()) report += ",";
      report += textText(*m);
    } else if (isMarker(*m)) {
      std::fputs("radio finished\r\n", stdout);
      break;
    }
  }
  return report;
}

class streamLoop {
 public:
  streamLoop(bridgeRadio& radio, bridgeObjects& objects) : radio_(radio), objects_(objects), b_(objects.block()) {}

  void run() {
    objects_.send(cmdStart);
    r_ = loadShared(b_.sampleType) == sampleFloat32 ? 1.0 : 128.0;
    std::fputs("start sent\r\n", stdout);
    while (radio_.streaming()) {
      controls();
      // The filled count is taken before the lock; the other way round, the lock would be held
      // while there is nothing to read.
      if (!take(b_.filledSem, true)) break;
      if (!take(b_.lockSem, false)) break;
      // The other process writes this word, so it is bounded before use: 65536 pairs of 8 bytes
      // are 524288 bytes, exactly one slot.
      const uint64_t n = static_cast<uint64_t>(std::clamp(loadShared(b_.blockSize), 0, maxBlockPairs));
      // With r_ at 128 and a calibration of 1, k is 1/6400, so a sample of 64 becomes 0.01; with
      // r_ at 32768 a sample of 16384 does.
      const auto k = static_cast<float>(1.0 / r_ / 50.0 * radio_.levelCalibration());
      const int32_t rate = loadShared(b_.sampleRate);
      checkRate(rate);
      // A block at a rate the receiver does not run at is skipped, yet its slot is still handed
      // back below, so the host can go on.
      if (radio_.receiverRate() == rate) convert(n, k);
      followLo();
      semPost(b_.lockSem);
      semPost(b_.freeSem);
      ++slot_;
      countLevel(n);
    }
  }

 private:
  void controls() {
    // lastGui_ starts true and lastPause_ false, so a radio with its GUI switched off sends the
    // toggle on the first pass.
    if (const bool gui = radio_.showGui(); gui != lastGui_) {
      lastGui_ = gui;
      objects_.send(cmdToggleGui);
    }
    if (const bool pause = radio_.pause(); pause != lastPause_) {
      lastPause_ = pause;
      if (pause) {
        objects_.send(cmdPause);
      } else {
        std::fputs("start sent\r\n", stdout);
        objects_.send(cmdStart);
      }
    }
  }

  // Waits in 200 ms steps, keeping the host alive and the controls current; false once stopped.
  bool take(int32_t& sem, bool sayBreaking) {
    while (!semWait(sem, std::chrono::steady_clock::now() + stepWait)) {
      if (!radio_.streaming()) {
        if (sayBreaking) std::fputs(" breaking 0\r\n", stdout);
        return false;
      }
      objects_.send(cmdKeepAlive);
      controls();
    }
    return true;
  }

  // A refused rate stays refused for every block until the driver changes it, so its line is
  // written once per rate, not once per block.
  void checkRate(int32_t rate) {
    if (rate <= 0 || rate == radio_.receiverRate()) return;
    int up = 1, down = 1;
    rationalRatio(rate, resamplerRate, &up, &down);
    if (static_cast<int64_t>(down) * resamplerRate > largestDecimatedSpan) {
      if (rate != refusedRate_) std::printf("%d  %d  %d samplerate not supported\r\n", up, down, rate);
      refusedRate_ = rate;
    } else {
      refusedRate_ = 0;
      radio_.setReceiverRate(rate);
      std::printf("%d  %d  %d samplerate\r\n", up, down, rate);
    }
  }

  void convert(uint64_t n, float k) {
    slotReader reader(b_.ring[slot_ % ringSlots], k);
    const int32_t type = loadShared(b_.sampleType);
    if (type == sampleInt16) {
      radio_.deliver([&](std::complex<float>* d, uint64_t m) { reader.convertShortIq(d, m); }, n);
      // An int16 stream starts on a scale of 128. A sample of -128 still fits it, while a peak of
      // 1000 moves r_ to 32768 for the rest of the run; k follows with the next block.
      if (reader.peak() > r_ && r_ == 128.0) r_ = 32768.0;
    } else if (type == sampleFloat32) {
      radio_.deliver([&](std::complex<float>* d, uint64_t m) { reader.convertFloatIq(d, m); }, n);
    } else {
      return;
    }
    levelMax_ = std::max(levelMax_, reader.peak() / r_);
  }

  void followLo() {
    const auto lo = static_cast<int64_t>(radio_.loFrequency());
    // The shared word itself remembers the last frequency. The message goes out after the store,
    // so the host can find the new value when it reads it.
    if (lo == loadShared(b_.loFrequency)) return;
    storeShared(b_.loFrequency, lo);
    objects_.send(cmdKeepAlive);
  }

  void countLevel(uint64_t n) {
    counted_ += static_cast<int64_t>(n);
    const int32_t rate = radio_.receiverRate();
    // Integer division makes this pass from 201 ms on: at 384000 samples a second that is 77184
    // samples, so of full 65536-pair blocks the second one publishes.
    if (rate <= 0 || counted_ * 1000 / rate <= 200) return;
    counted_ = 0;
    radio_.publishPeak(levelMax_);
    levelMax_ = 0.0;
    objects_.send(cmdKeepAlive);
  }

  bridgeRadio& radio_;
  bridgeObjects& objects_;
  driverSharedBlock& b_;
  uint32_t slot_ = 0;
  double r_ = 128.0;
  bool lastGui_ = true;
  bool lastPause_ = false;
  double levelMax_ = 0.0;
  int64_t counted_ = 0;
  int32_t refusedRate_ = 0;
};

}  // namespace

void slotReader::convertShortIq(std::complex<float>* d, uint64_t m) {
  for (uint64_t j = 0; j < m; ++j, at_ += 4) {
    int16_t iq[2];
    std::memcpy(iq, at_, sizeof iq);
    d[j] = {static_cast<float>(iq[0]) * k_, static_cast<float>(iq[1]) * k_};
    peak_ = std::max(peak_, static_cast<double>(std::abs(static_cast<int32_t>(iq[0]))));
  }
}

void slotReader::convertFloatIq(std::complex<float>* d, uint64_t m) {
  for (uint64_t j = 0; j < m; ++j, at_ += 8) {
    float iq[2];
    std::memcpy(iq, at_, sizeof iq);
    d[j] = {iq[0] * k_, iq[1] * k_};
    // A NaN sample leaves the peak as it was, because std::max keeps its first argument when the
    // comparison is false.
    peak_ = std::max(peak_, static_cast<double>(std::fabs(iq[0])));
  }
}

bool runBridge(bridgeRadio& radio, const std::string& key, const std::string& exe, const std::string& settings) {
  // Declared before host and so destroyed after it: the host is ended and reaped before the names
  // are removed. It must also come first because the host opens the objects by name.
  bridgeObjects objects(key);
  std::printf("try running - %s Run %s\r\n", exe.c_str(), key.c_str());
  const auto host = hostProgram::start(exe, key);
  if (!host) {
    std::printf("error running - %s Run %s\r\n", exe.c_str(), key.c_str());
    return false;
  }
  std::printf("running - %s Run %s\r\n", exe.c_str(), key.c_str());

  waitForReady(radio, objects);
  auto& b = objects.block();
  if (radio.streaming()) {
    storeShared(b.loFrequency, static_cast<int64_t>(radio.loFrequency()));
    sendSettings(objects, settings);
    streamLoop(radio, objects).run();
  }

  // Reached also when the wait for the marker was cut short. The flag tells the host to end even
  // if the queue has no room for the message.
  storeShared<uint8_t>(b.running, 0);
  objects.send(cmdStop);
  std::fputs("break 2\r\n", stdout);
  const std::string report = collectReport(objects);
  // An empty report leaves the stored settings as they are.
  if (!report.empty()) radio.publishSettings(report);
  return true;
}

}  // namespace vc::extio
