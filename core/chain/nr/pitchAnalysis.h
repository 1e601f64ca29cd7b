// Pitch analysis of the noise suppressor (the Opus pitch search as RNNoise uses it): the pitch
// buffer is low-passed, whitened and halved, searched for the best lag in two stages, and the
// period is checked against its sub-multiples so that a doubled period is not taken.
#pragma once

#include <span>

#include "chain/nr/denoiseConstants.h"

namespace vc::nr {

// Order-4 linear prediction from 5 autocorrelation values (Levinson-Durbin in single
// precision); all zeros when ac[0] is 0.
void lpcFromAutocorrelation(std::span<float, 4> lpc, std::span<const float, 5> ac);

// The 1792-sample pitch buffer, smoothed, halved and whitened by an order-4 predictor with a
// zero added.
void pitchDownsample(std::span<const float, pitchBufferSize> x, std::span<float, halfRateSize> out);

// The lag (0 to 587) at which the last 1024 full-rate samples, at half rate from offset 384,
// best match the half-rate signal.
int pitchSearch(std::span<const float, halfRateSize> halfRate);

// Checks period (in full-rate samples) against its sub-multiples, with a bias towards the last
// period; may change it, never below 60. Returns the pitch gain.
float removeDoubling(std::span<const float, halfRateSize> halfRate, int& period, int lastPeriod,
                     float lastGain);

}  // namespace vc::nr
