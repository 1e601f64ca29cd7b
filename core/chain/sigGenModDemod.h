// A test transmitter: a carrier plus one tone at an offset from it. Receives like SSB.
#pragma once

#include "chain/modDemod.h"

namespace vc {

class sigGenModDemod : public modDemod {
 public:
  explicit sigGenModDemod(std::shared_ptr<syncTask> executor);

  // Amplitude of the carrier, the constant in-phase component.
  asyncProperty<double> ampl1{1.0};
  // Amplitude of the offset tone.
  asyncProperty<double> ampl2{0.0};
  // Offset of the tone from the carrier in Hz; negative puts it below.
  asyncProperty<double> freq2{200.0};

  buff<float> demodulate(const buff<complexFloat>& block) override;
  // Ignores the microphone and fills every sample of out; no limiting.
  void modulate(const buff<complexFloat>& mic, const buff<complexFloat>& out) override;

 private:
  // Runs on across blocks and transmissions, so a new freq2 changes the tone without a jump.
  double phase_ = 0.0;
};

}  // namespace vc
