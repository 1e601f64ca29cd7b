// Values the library sets up when it is loaded, before init.
#pragma once

#include <mutex>
#include <set>

namespace vc {

// Goertzel coefficients of the PSK31 IMD meter: 2cos(pi/16), 2cos(pi/8), 2cos(3pi/16).
extern const double imdCoefficient1;
extern const double imdCoefficient2;
extern const double imdCoefficient3;

// Phase constants of the PSK31 detector, from 8*atan(1): 3pi/2, pi/2, pi; the second table also holds 2pi.
extern const double pskPhaseTable[3];
extern const double pskPhaseTableWithTwoPi[4];

// TCP ports held by MultiPSK servers of this process.
struct takenPortSet {
  std::mutex lock;
  std::set<int> ports;
};
takenPortSet& multiPskTakenPorts();

}  // namespace vc
