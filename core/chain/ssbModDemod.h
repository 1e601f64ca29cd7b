// Single sideband. The sideband is the sign of the filter edges the channel passes (all filters
// are complex band-passes over signed audio frequencies), so reception is the real part of the
// channel's filtered signal. Transmission is a speech processor on complex baseband at 48 kHz:
// an equaliser band-pass shaped by the microphone-equaliser curve, a drive into a hard clipper
// on the magnitude, a band-pass that removes the clipping products, and a look-ahead limiter.
#pragma once

#include "chain/compressor.h"
#include "chain/fftFilter.h"
#include "chain/modDemod.h"

namespace vc {

class ssbModDemod : public modDemod {
 public:
  // Needs the registered Wireless object for the equaliser curve (flat without one).
  explicit ssbModDemod(std::shared_ptr<syncTask> executor);

  // Drive into the clipper: the equalised signal is multiplied by 2 x compression.
  asyncProperty<double> compression{1.0};
  // Shape the equaliser with the microphone-equaliser curve; read when the filter is designed.
  asyncProperty<bool> UseMicEQ{true};

  buff<float> demodulate(const buff<complexFloat>& block) override;
  void modulate(const buff<complexFloat>& mic, const buff<complexFloat>& out) override;
  // Designs both transmit band-passes 100 Hz inside the channel's edges. Equaliser changes take
  // effect here, where the edges are known: the mode keeps no copy of them.
  void setTxFilter(int32_t low, int32_t high) override;

 private:
  void designTxEqFilter(float low, float high);

  fftFilter txEqFilter_;
  fftFilter txBandFilter_;
  lookAheadLimiter limiter_{0.94f};
};

}  // namespace vc
