// Frequency modulation, narrow (voice, 48 kHz) and wide (broadcast, 384 kHz), chosen by the
// deviation. Narrow reception keeps 300 ... 3000 Hz with 6 dB per octave de-emphasis from
// 300 Hz; wide reception de-emphasises from the 3183 Hz corner of the 50 us standard up to
// 15 kHz, decimates by 8 to 48 kHz and, on request, decodes the stereo difference signal with a
// 19 kHz pilot loop. Transmission (48 kHz) runs the shared speech processor with pre-emphasis
// in its equaliser, adds an optional CTCSS tone and modulates a constant-envelope carrier.
#pragma once

#include "chain/fftFilter.h"
#include "chain/modDemod.h"
#include "chain/speechProcessor.h"
#include "chain/toneMixer.h"

namespace vc {

class fmModDemod : public modDemod {
 public:
  // Needs the registered Wireless object for the equaliser curve (flat without one).
  explicit fmModDemod(std::shared_ptr<syncTask> executor);

  // Drive into the clipper: the equalised signal is multiplied by 2 x compression.
  asyncProperty<double> compression{1.0};
  // Peak deviation in Hz: transmit index, receive scale, and narrow (below 12000) or wide.
  asyncProperty<double> deviation{75000.0};
  // Sub-audible transmit tone in Hz; 0 or less: none.
  asyncProperty<double> CTCSS{0.0};
  // Kept for the front end; the engine does not read it.
  asyncProperty<double> MaxDeviation{100000.0};
  // Wide reception decodes left and right.
  asyncProperty<bool> Stereo{false};

  // Narrow: 512 mono samples. Wide: interleaved (left, right) pairs, one per 8 input samples
  // at 384 kHz.
  buff<float> demodulate(const buff<complexFloat>& block) override;
  void modulate(const buff<complexFloat>& mic, const buff<complexFloat>& out) override;
  // 48000 for narrow deviations, 384000 for wide ones. Once a wide block has been received the
  // wide filters stay: a deviation of 0 then keeps 384000.
  int32_t sampleRate() override;

 private:
  // The discriminator's value for z, scaled to the deviation; 0 for a sample that is not finite.
  float discriminate(complexFloat z, float scale);
  // The regenerated 38 kHz subcarrier 2 sin(2 theta) for each multiplex sample, theta following
  // the 19 kHz pilot.
  void pilotCarrier(const complexFloat* x, float* carrier, std::size_t n);
  void buildWideFilters();

  std::complex<double> rxPrevSample_{0.0, 0.0};
  double txPhase_ = 0.0;
  speechProcessor tx_;
  fftFilter rxAudioFilter_;
  fftFilter rxStereoFilter_;
  toneMixer ctcssTone_;
  std::uint64_t rxWritePos_ = 0;
  bool wideFiltersBuilt_ = false;
  buff<float> carrier_{fftFilter::blockLength};

  float pilotPhase_;
  float pilotStep_;
  float pilotCentre_;
  float pilotRange_;
  float pilotQ1_ = 0.0f, pilotI1_ = 0.0f, pilotQ2_ = 0.0f, pilotI2_ = 0.0f;
  float pilotB0_, pilotA1_, pilotA2_;
  float pilotPrevError_ = 0.0f;
  float pilotK1_, pilotK2_;
};

}  // namespace vc
