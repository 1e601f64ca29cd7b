// One shared microphone device: every channel that selects it reads the same ring.
#pragma once

#include <atomic>
#include <cstdint>
#include <memory>
#include <mutex>
#include <string>

#include "platform/audioBackend.h"
#include "runtime/buff.h"

namespace vc {

class audioInputStream {
 public:
  static constexpr uint32_t ringSize = 65536;

  audioInputStream(platform::audioBackend& backend, std::string name, int32_t device, int32_t sampleRate);
  audioInputStream(const audioInputStream&) = delete;
  audioInputStream& operator=(const audioInputStream&) = delete;
  ~audioInputStream();

  // Opens the device on first use (and again after it ended); returns the ring (empty when the
  // stream never got one) and the published position word.
  buff<float> acquire(uint32_t& position);

  // The device is opened on first use; the count of attached readers keeps it running.
  void attach();
  void detach();

  const std::string& name() const noexcept { return name_; }
  int32_t device() const noexcept { return device_; }
  int32_t sampleRate() const noexcept { return sampleRate_; }
  int32_t users() const noexcept { return users_.load(); }
  bool opened() const noexcept { return opened_.load() != 0; }
  float peak() const noexcept { return peak_.load(std::memory_order_relaxed); }
  uint32_t position() const noexcept { return position_.load(); }

  // PortAudio's threads.
  int onInput(const float* input, unsigned long frames);
  void onFinished();

 private:
  void openIfClosed();
  void open();

  platform::audioBackend& backend_;
  // Bits 16..31 the 48 kHz time stamp, bits 0..15 the ring write index; one exchange publishes both.
  std::atomic<uint32_t> position_{0};
  std::atomic<int32_t> users_{0};
  // The ring is made once and then only refilled, so a reader never sees it replaced; its
  // samples are shared with the callback as audioRing.h says.
  std::once_flag ringMade_;
  buff<float> ring_;
  std::atomic<int32_t> opened_{0};
  // Touched only by the reader that won the opened flag, while the old stream has ended.
  std::unique_ptr<platform::audioStream> stream_;
  uint16_t writeIndex_ = 0;
  std::atomic<float> peak_{0.0f};
  std::string name_;
  int32_t device_;
  int32_t sampleRate_;
};

}  // namespace vc
