// A channel's sound output: a ring of 65536 stereo frames written by the channel and played by
// the sound device's callback, with the writer's rate steered so the fill stays near a target,
// and a keyed CW sidetone that replaces the audio while a key is down.
#pragma once

#include <array>
#include <atomic>
#include <cstdint>
#include <memory>

#include "chain/AudioProvider.h"
#include "chain/linearResampler.h"
#include "platform/audioBackend.h"
#include "runtime/buff.h"

namespace vc {

class audioOutputStream {
 public:
  static constexpr uint32_t ringFrames = 65536;

  // Without a catalogue the process's own is used, looked up at the first reopen.
  explicit audioOutputStream(AudioProvider* provider = nullptr);
  audioOutputStream(const audioOutputStream&) = delete;
  audioOutputStream& operator=(const audioOutputStream&) = delete;
  ~audioOutputStream();

  // Closes the current stream and opens deviceIndex (-1 closes only). True when a stream is open.
  bool reopen(int32_t deviceIndex);
  void writeOutputAudio(const buff<float>& audio, bool trackRate, bool stereo);

  // The sound device's thread.
  void outputCallback(float* output, unsigned long frames, double dacTime);

  // Written by the CW mode and the radio driver from their own threads.
  std::atomic<uint8_t> cwKeyDown{0};
  std::atomic<uint8_t> radioKeyDown{0};
  std::atomic<int32_t> sidetoneFrequency{650};
  std::atomic<float> sidetoneVolume{1.0f};

  // (48 kHz tick count mod 65536) << 16 | the callback's read frame.
  std::atomic<int32_t> publishedRead{0};

  int32_t deviceIndex() const noexcept { return deviceIndex_; }
  bool isOpen() const noexcept { return stream_ != nullptr; }
  double rateRatio() const noexcept { return rateRatio_; }
  double targetLatency() const noexcept { return targetLatency_; }
  int32_t primingCountdown() const noexcept { return primingCountdown_; }
  int32_t underruns() const noexcept { return underruns_; }
  uint16_t writePosition() const noexcept { return writePosition_; }
  uint16_t readPosition() const noexcept { return readPosition_; }
  const buff<float>& ring() const noexcept { return ring_; }

 private:
  static constexpr int32_t primingBlocks = 32;
  static constexpr int32_t fillLimit = 16384;
  static constexpr double maxTarget = 8192.0;
  static constexpr int32_t rampLength = 255;
  static constexpr std::size_t averageWindow = 1000;

  AudioProvider& provider();
  void openStream(int32_t deviceIndex);
  void pushFill(double value);
  uint16_t nowTicks16() const;

  AudioProvider* provider_;
  platform::audioBackend* backend_ = nullptr;
  // Its samples are shared with the callback as audioRing.h says.
  buff<float> ring_;
  uint16_t writePosition_ = 0;
  double lastDacTime_ = 0.0;
  double rateRatio_ = 1.0;
  int32_t underruns_ = 0;
  int32_t primingCountdown_ = 0;  // -1: rate tracking running
  bool started_ = false;
  uint16_t readPosition_ = 0;
  double firstAverageValue_ = 96.0;
  std::array<double, averageWindow> fillValues_{};
  std::size_t fillNext_ = 0;
  std::size_t fillCount_ = 0;
  double fillSum_ = 0.0;
  double targetLatency_ = 512.0;
  linearResamplerState resampler_;
  bool lastKeyed_ = false;
  float sidetonePhase_ = 0.0f;
  int32_t rampCounter_ = rampLength;
  int32_t deviceIndex_ = -1;
  std::unique_ptr<platform::audioStream> stream_;
};

}  // namespace vc
