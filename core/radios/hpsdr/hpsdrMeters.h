// What both HPSDR radios do with their wideband samples: the block they fill and the peak meters.
#pragma once

#include <algorithm>
#include <cmath>
#include <cstdint>

#include "runtime/asyncProperty.h"
#include "runtime/buff.h"

namespace vc::hpsdr {

// A wideband block of the given length, zeroed so that a lost packet never publishes stale pool
// memory.
inline buff<float> zeroedWideband(int32_t samples) {
  buff<float> block(static_cast<uint64_t>(samples));
  std::fill_n(block.data, block.count, 0.0f);
  return block;
}

// Publishes peak / fullScale as adcPeak and its level in dB as adcPeakDBFS, -100 for a peak of 0.
inline void publishAdcPeak(asyncProperty<double>& adcPeak, asyncProperty<double>& adcPeakDBFS, int32_t peak,
                           int32_t fullScale) {
  const double fraction = static_cast<double>(peak) / fullScale;
  adcPeak.set(fraction, true);
  adcPeakDBFS.set(peak == 0 ? -100.0 : 20.0 * std::log10(fraction), true);
}

}  // namespace vc::hpsdr
