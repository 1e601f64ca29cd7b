#include "chain/sigGenModDemod.h"

#include <cmath>

#include "chain/clientModDemod.h"
#include "chain/filterDesign.h"

namespace vc {

sigGenModDemod::sigGenModDemod(std::shared_ptr<syncTask> executor) : modDemod(std::move(executor)) {}

buff<float> sigGenModDemod::demodulate(const buff<complexFloat>& block) { return realParts(block); }

void sigGenModDemod::modulate(const buff<complexFloat>&, const buff<complexFloat>& out) {
  constexpr double twoPi = 2.0 * singlePi;
  const double a1 = ampl1.get();
  const double a2 = ampl2.get();
  double step = freq2.get() * twoPi * (1.0 / 48000.0);
  // An offset that is not a number would leave the phase there for good.
  if (!std::isfinite(step)) step = 0.0;
  for (std::uint64_t i = 0; i < out.count; ++i) {
    phase_ += step;
    // A negative offset is wrapped too, so the phase never grows without bound and loses
    // precision over a long transmission.
    if (phase_ > twoPi)
      phase_ -= twoPi;
    else if (phase_ < -twoPi)
      phase_ += twoPi;
    out[i] = complexFloat(static_cast<float>(std::cos(phase_) * a2 + a1), static_cast<float>(std::sin(phase_) * a2));
  }
}

}  // namespace vc
