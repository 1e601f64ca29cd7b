// A channel's audio gain stage at 48000 Hz: automatic gain control with attack, hang and decay,
// a squelch gate, or a fixed manual gain, chosen by its settings.
#pragma once

#include <cstdint>
#include <memory>

#include "runtime/asyncObject.h"
#include "runtime/asyncProperty.h"
#include "runtime/buff.h"

namespace vc {

class agc : public asyncObject {
 public:
  explicit agc(std::shared_ptr<syncTask> executor);

  asyncProperty<float> Attack{0.01f};
  asyncProperty<float> Decay{0.2f};
  asyncProperty<float> Hang{2.0f};
  asyncProperty<float> MaxGain{80.0f};
  asyncProperty<float> Volume{1.0f};
  asyncProperty<float> Squelch{-180.0f};
  asyncProperty<double> ManualGain{1.0};
  asyncProperty<bool> Enabled{true};

  // Scales the block in place and returns a view of the same samples. freeze holds the gain;
  // applyVolume selects Volume as the output factor (else 1); signalDb is compared with Squelch.
  // Runs on the owner's executor, where the settings are also changed.
  buff<float> process(const buff<float>& audio, bool freeze, bool applyVolume, float signalDb);

  double gain() const noexcept { return gain_; }
  int32_t hangCounter() const noexcept { return hangCounter_; }

 private:
  int32_t hangCounter_ = 0;
  double gain_ = 200.0;
};

}  // namespace vc
