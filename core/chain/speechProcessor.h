// The AM and FM transmitters' audio chain at 48 kHz on 512-sample blocks: an equaliser band-pass
// shaped by the microphone-equaliser curve, a drive into a hard clipper on the magnitude, a
// band-pass, the look-ahead limiter and a final band-pass.
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>

#include "chain/compressor.h"
#include "chain/fftFilter.h"
#include "runtime/buff.h"

namespace vc {

class speechProcessor {
 public:
  // Multiplies one bin of the equaliser's 2048-point prototype spectrum (signed frequency f Hz)
  // by what the mode wants there, from the 1024-entry curve (entry j at j x 23.4375 Hz).
  using eqShape = std::function<void(const buff<float>& curve, std::size_t bin, double f, complexFloat&)>;

  // The two band-passes after the clipper pass bandLow ... 3000 Hz; the equaliser 300 ... 3000 Hz.
  speechProcessor(float bandLow, eqShape shape);

  // One 512-sample microphone block in; the 512 processed samples out (the final filter's
  // output block, valid until the next call). The equaliser is rebuilt first when the
  // registered Wireless object's points have changed since it was last built.
  buff<complexFloat> process(const buff<complexFloat>& mic, double compression);

 private:
  buff<complexFloat> equaliserTaps() const;

  eqShape shape_;
  fftFilter txEqFilter_;
  fftFilter txBandFilter_;
  fftFilter txOutputFilter_;
  lookAheadLimiter limiter_{0.97f};
  int32_t micEqVersion_ = -1;
};

}  // namespace vc
