// The process's catalogue of sound devices: usable outputs (with "None" and the "-L" variants),
// one shared input stream per usable microphone device, and the host's defaults.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "chain/audioInputStream.h"
#include "platform/audioBackend.h"

namespace vc {

struct audioOutputEntry {
  std::string name;
  int32_t device;  // -1 "None"; device + 1000 for the low-latency variant
  int32_t sampleRate;
};

class AudioProvider {
 public:
  // Built once, on first use, over PortAudio; never rebuilt, so channels always point at live
  // input streams.
  static AudioProvider& instance();

  explicit AudioProvider(platform::audioBackend& backend);
  AudioProvider(const AudioProvider&) = delete;
  AudioProvider& operator=(const AudioProvider&) = delete;

  // Builds the lists; only before any channel attaches to an input.
  void enumerate();

  platform::audioBackend& backend() const noexcept { return backend_; }
  const std::vector<audioOutputEntry>& outputs() const noexcept { return outputs_; }
  const std::vector<std::shared_ptr<audioInputStream>>& inputs() const noexcept { return inputs_; }
  int32_t defaultInput() const noexcept { return defaultInput_; }
  int32_t defaultOutputDevice() const noexcept { return defaultOutputDevice_; }

 private:
  platform::audioBackend& backend_;
  int32_t defaultInput_ = 0;
  // "None" unless the host's default output is usable.
  int32_t defaultOutputDevice_ = -1;
  std::vector<audioOutputEntry> outputs_;
  std::vector<std::shared_ptr<audioInputStream>> inputs_;
};

}  // namespace vc
