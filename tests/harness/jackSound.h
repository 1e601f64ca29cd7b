// What the sound tests against the JACK test servers share.
#pragma once

#include <cmath>
#include <cstdlib>

#include "runtime/buff.h"

namespace vc::test {

// tools/test.sh starts the servers and names them in these variables.
inline bool haveJack() { return std::getenv("VESTA_JACK_SERVER") && std::getenv("JACK_DEFAULT_SERVER"); }

// Power of a tone at f Hz in a 48 kHz block, relative to the block's energy.
inline double toneShare(const vc::buff<float>& b, double f) {
  double re = 0, im = 0, energy = 0;
  for (std::size_t k = 0; k < b.count; ++k) {
    re += b[k] * std::cos(2 * M_PI * f * static_cast<double>(k) / 48000);
    im += b[k] * std::sin(2 * M_PI * f * static_cast<double>(k) / 48000);
    energy += b[k] * b[k];
  }
  if (energy <= 0) return 0;
  return (re * re + im * im) * 2 / (static_cast<double>(b.count) * energy);
}

// Under ThreadSanitizer a writer cannot stay ahead of the server's clock, so a tone comes back
// torn: the path still runs (its threads are what the sanitizer checks), its level is not judged.
#if defined(__SANITIZE_THREAD__)
inline constexpr bool underThreadSanitizer = true;
#else
inline constexpr bool underThreadSanitizer = false;
#endif

}  // namespace vc::test
