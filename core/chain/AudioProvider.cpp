/*
 * Builds the lists of usable sound outputs and inputs from an audio backend and notes the host's
 * defaults. The first call of instance() creates the provider and fills it through enumerate(),
 * which starts the backend before asking it for devices. Both lists begin with "None", so index 0
 * exists even when no device is found.
 */
#include "chain/AudioProvider.h"

#include <spdlog/spdlog.h>

namespace vc {

AudioProvider& AudioProvider::instance() {
  // Never destroyed: sound callbacks may still run while the process exits.
  static AudioProvider* provider = [] {
    // Runs inside the static's initializer, so threads that call at the same time wait until the
    // lists are complete.
    auto* p = new AudioProvider(platform::portAudioBackend());
    p->enumerate();
    return p;
  }();
  return *provider;
}

AudioProvider::AudioProvider(platform::audioBackend& backend) : backend_(backend) {}

void AudioProvider::enumerate() {
  // Reset first, so that both defaults mean "None" unless a usable default device is met below.
  defaultInput_ = 0;
  defaultOutputDevice_ = -1;
  backend_.initialize();
  outputs_.clear();
  inputs_.clear();

  // Must stay first: the variant loop at the end skips index 0, and defaultInput_ = 0 points at
  // this entry.
  outputs_.push_back({"None", -1, 48000});
  inputs_.push_back(std::make_shared<audioInputStream>(backend_, "None", -1, 48000));

  const int count = backend_.deviceCount();
  // A negative count is an error code; the loop below then does not run and just the "None"
  // entries remain.
  if (count < 0) spdlog::error("ERROR: Pa_CountDevices returned {}", count);
  spdlog::info("AudioProvider::enumerate {}", count);

  const int defaultOutput = backend_.defaultOutputDevice();
  const int defaultInput = backend_.defaultInputDevice();
  for (int i = 0; i < count; ++i) {
    const platform::audioDeviceInfo info = backend_.device(i);
    // A device with both directions is tested for each separately and can land in both lists.
    if (info.maxOutputChannels > 0) {
      if (backend_.outputSupported(i, 48000)) {
        outputs_.push_back({info.name, i, 48000});
        spdlog::info("Pa op format supported {}", info.name);
        if (i == defaultOutput) defaultOutputDevice_ = i;
      } else {
        spdlog::info("Pa op format not supported {}", info.name);
      }
    }
    if (info.maxInputChannels > 0) {
      int32_t rate = 0;
      // Inputs may fall back to 44100, and the stream is given the rate that was accepted; outputs
      // are offered at 48000 or not at all.
      if (backend_.inputSupported(i, 48000))
        rate = 48000;
      else if (backend_.inputSupported(i, 44100))
        rate = 44100;
      if (rate == 0) {
        spdlog::info("Pa ip format not supported {}", info.name);
        continue;
      }
      inputs_.push_back(std::make_shared<audioInputStream>(backend_, info.name, i, rate));
      // This is a position in inputs_, unlike defaultOutputDevice_, which holds the backend's
      // device number: if device 5 is the first usable input, the value is 1.
      if (i == defaultInput) defaultInput_ = static_cast<int32_t>(inputs_.size() - 1);
      spdlog::info("Pa ip format supported {}", info.name);
    }
  }

  // The size is taken before appending, so the new "-L" entries are not processed again. An output
  // with device 3 gets a second entry with device 1003.
  const std::size_t plain = outputs_.size();
  for (std::size_t k = 1; k < plain; ++k)
    outputs_.push_back({outputs_[k].name + "-L", outputs_[k].device + 1000, 48000});
}

}  // namespace vc
