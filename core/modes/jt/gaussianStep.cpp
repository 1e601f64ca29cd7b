/*
 * Computes four erf step tables together on the first call, then hands out lasting references to
 * them.
 */
#include "modes/jt/gaussianStep.h"

#include <cmath>

namespace vc {

namespace {

gaussianTable makeStep(double bt) {
  const double c = M_PI * std::sqrt(2.0 / std::log(2.0)) * bt;
  gaussianTable t{};
  // Entry 512 is exactly 0.5; at BT 1 the ends miss 0 and 1 by about 0.00008.
  for (int i = 0; i < 1025; ++i) t[static_cast<std::size_t>(i)] = 0.5 * (1.0 + std::erf(c * (i - 512) / 1024.0));
  return t;
}

}  // namespace

const gaussianTable& gaussianStep(int32_t bt) {
  static const gaussianTable bt1 = makeStep(1), bt2 = makeStep(2), bt10 = makeStep(10), bt50 = makeStep(50);
  switch (bt) {
    case 2: return bt2;
    case 10: return bt10;
    case 50: return bt50;
    default: return bt1;
  }
}

}  // namespace vc
