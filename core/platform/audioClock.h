// The clock that stamps audio ring positions: 48 kHz ticks since an arbitrary origin.
#pragma once

#include <cstdint>

namespace vc::platform {

// Monotonic time in nanoseconds (CLOCK_MONOTONIC).
int64_t monotonicNs() noexcept;

// ns x 48000 / 10^9, truncated. Whole seconds and the remainder are scaled separately so the
// product never overflows 64 bits, however long the machine has been up.
constexpr uint64_t ticks48k(int64_t ns) noexcept {
  const uint64_t t = ns < 0 ? 0 : static_cast<uint64_t>(ns);
  return t / 1000000000u * 48000u + t % 1000000000u * 48000u / 1000000000u;
}

}  // namespace vc::platform
