// A complex oscillator added onto a block, its phase carried from block to block: the FM
// transmitter's CTCSS tone.
#pragma once

#include "runtime/buff.h"

namespace vc {

struct toneMixer {
  float rate = 48000.0f;
  float phasorRe = 1.0f;
  float phasorIm = 0.0f;
  float stepCos = 1.0f;
  float stepSin = 0.0f;

  // A new step for the frequency; the phasor keeps its phase.
  void setFrequency(double hz);
  // Adds amplitude x the oscillator to every sample, rotating the phasor before each one.
  void addTone(const buff<complexFloat>& block, float amplitude);
};

}  // namespace vc
