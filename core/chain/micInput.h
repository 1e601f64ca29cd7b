// A channel's attachment to one shared microphone stream, and its read of 48 kHz audio from it.
#pragma once

#include <cstdint>
#include <memory>

#include "chain/AudioProvider.h"
#include "chain/audioInputStream.h"
#include "runtime/buff.h"

namespace vc {

class micInput {
 public:
  // Without a catalogue the process's own is used, looked up on first attachment.
  explicit micInput(AudioProvider* provider = nullptr);
  micInput(const micInput&) = delete;
  micInput& operator=(const micInput&) = delete;
  ~micInput();

  // Attaches to the catalogue's input entry id (0 is "None").
  void setDevice(int32_t id);
  void detach();

  // Fills the whole block with microphone samples at 48000 Hz; zeros without a device.
  void read(const buff<float>& out);

  int32_t id() const noexcept { return id_; }
  int32_t lag() const noexcept { return lag_; }
  double readPosition() const noexcept { return readPosition_; }
  const std::shared_ptr<audioInputStream>& stream() const noexcept { return stream_; }

 private:
  static constexpr int64_t staleNs = 101000000;  // a gap of 101 ms restarts reading
  static constexpr int32_t maxBehind = 0x4000;
  static constexpr int32_t lagFloor = -8192;

  AudioProvider& provider();

  AudioProvider* provider_;
  std::shared_ptr<audioInputStream> stream_;
  int32_t id_ = -1;
  double readPosition_ = 0.0;
  int64_t lastRead_ = 0;
  int32_t lag_ = -2048;
};

}  // namespace vc
