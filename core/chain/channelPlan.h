// The arithmetic a channel settles once per chunk: how its input rate is brought to the mode's
// rate, and how its spectrum is zoomed, overlapped and averaged.
#pragma once

#include <cstdint>

namespace vc {

// Input rate to mode rate: a power-of-two decimation, then up / down when the halving does not
// land on the mode's rate exactly (up = down = 1 otherwise). Not sufficient (decimation 0) when
// the mode's rate is above the input rate or either rate is not positive.
struct receivePlan {
  bool sufficient = false;
  int32_t decimation = 0;
  int32_t up = 1;
  int32_t down = 1;
};
receivePlan receivePlanFor(int32_t rate, int32_t modeRate);

// The deepest zoom the spectrum offers at an input rate; never below 1.
int32_t spectrumMaxZoom(int32_t rate);

// The zoom the spectrum uses for a requested one: zero, negative or NaN is 1; a zoom in is
// limited to spectrumMaxZoom and rounded down to a power of two (a whole decimation, so a chunk
// never leaves a remainder); a zoom out (below 1) is kept, but not below 1/1024.
double spectrumZoom(double requested, int32_t rate);

// Spectra summed into one delivery at a rate and (sanitised) zoom.
int32_t spectrumAverageCount(int32_t rate, double zoom);

// How many spectra are made per 2048 new samples: 1 off screen, else from waterfallSpeed
// (2^speed) and the zoom; at most 1024.
int32_t spectrumOverlap(bool onScreen, double zoom, int32_t waterfallSpeed);

}  // namespace vc
