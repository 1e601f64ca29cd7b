// The peak meters that both HPSDR radios publish from their wideband samples.
#pragma once

#include <cmath>
#include <cstdint>

#include "runtime/asyncProperty.h"

namespace vc::hpsdr {

// Publishes peak / fullScale as adcPeak and its level in dB as adcPeakDBFS, -100 for a peak of 0.
inline void publishAdcPeak(asyncProperty<double>& adcPeak, asyncProperty<double>& adcPeakDBFS, int32_t peak,
                           int32_t fullScale) {
  const double fraction = static_cast<double>(peak) / fullScale;
  adcPeak.set(fraction, true);
  adcPeakDBFS.set(peak == 0 ? -100.0 : 20.0 * std::log10(fraction), true);
}

}  // namespace vc::hpsdr
