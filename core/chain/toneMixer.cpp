#include "chain/toneMixer.h"

#include <algorithm>
#include <cmath>

#include "chain/filterDesign.h"

namespace vc {

void toneMixer::setFrequency(double hz) {
  const double phi = 2.0 * singlePi * hz / rate;
  stepCos = static_cast<float>(std::cos(phi));
  stepSin = static_cast<float>(std::sin(phi));
}

void toneMixer::addTone(const buff<complexFloat>& block, float amplitude) {
  // The rotation's rounding would let the phasor's magnitude wander; it is renormalised after
  // every run of at most 128 samples.
  constexpr std::uint64_t run = 128;
  for (std::uint64_t start = 0; start < block.count; start += run) {
    const std::uint64_t end = std::min(block.count, start + run);
    for (std::uint64_t i = start; i < end; ++i) {
      const float re = phasorRe * stepCos - phasorIm * stepSin;
      const float im = phasorIm * stepCos + phasorRe * stepSin;
      phasorRe = re;
      phasorIm = im;
      block[i] += complexFloat(amplitude * re, amplitude * im);
    }
    const float m = std::hypot(phasorRe, phasorIm);
    phasorRe /= m;
    phasorIm /= m;
  }
}

}  // namespace vc
