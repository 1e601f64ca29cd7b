// Amplitude modulation at 48 kHz both ways: envelope detection with a slow DC tracker on
// receive; on transmit the shared speech processor, then the audio on the in-phase component of
// a fixed carrier at 45 degrees.
#pragma once

#include "chain/modDemod.h"
#include "chain/speechProcessor.h"

namespace vc {

class amModDemod : public modDemod {
 public:
  // Needs the registered Wireless object for the equaliser curve (flat without one).
  explicit amModDemod(std::shared_ptr<syncTask> executor);

  // Drive into the clipper: the equalised signal is multiplied by 2 x compression.
  asyncProperty<double> compression{1.0};

  buff<float> demodulate(const buff<complexFloat>& block) override;
  void modulate(const buff<complexFloat>& mic, const buff<complexFloat>& out) override;

 private:
  speechProcessor tx_;
  double dcLevel_ = 0.0;
};

}  // namespace vc
