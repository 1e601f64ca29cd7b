/*
 * Computes the constants at static initialisation, top to bottom, so twoPi and pi must stay above
 * their users.
 */
#include "runtime/loadTimeConstants.h"

#include <cmath>

namespace vc {

namespace {
const double twoPi = 8.0 * std::atan(1.0);
const double pi = twoPi / 2.0;
}  // namespace

const double imdCoefficient1 = 2.0 * std::cos(pi / 16.0);
const double imdCoefficient2 = 2.0 * std::cos(pi / 8.0);
const double imdCoefficient3 = 2.0 * std::cos(3.0 * pi / 16.0);

const double pskPhaseTable[3] = {3.0 * twoPi / 4.0, twoPi / 4.0, twoPi / 2.0};
const double pskPhaseTableWithTwoPi[4] = {3.0 * twoPi / 4.0, twoPi / 4.0, twoPi / 2.0, twoPi};

takenPortSet& multiPskTakenPorts() {
  // Never destroyed, so the lock and set stay usable during exit.
  static auto* s = new takenPortSet;
  return *s;
}

}  // namespace vc
