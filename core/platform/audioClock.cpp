/*
 * Reads CLOCK_MONOTONIC and folds its seconds and nanoseconds into one 64-bit count.
 */
#include "platform/audioClock.h"

#include <time.h>

namespace vc::platform {

int64_t monotonicNs() noexcept {
  timespec ts{};
  clock_gettime(CLOCK_MONOTONIC, &ts);
  return static_cast<int64_t>(ts.tv_sec) * 1000000000 + ts.tv_nsec;
}

}  // namespace vc::platform
