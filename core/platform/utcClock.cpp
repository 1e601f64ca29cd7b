/*
 * Reads the system's real-time clock as a count of 100-ns steps and splits UTC seconds into
 * calendar fields.
 */
#include "platform/utcClock.h"

#include <time.h>

namespace vc::platform {

namespace {

class realTimeClock final : public utcClock {
 public:
  int64_t now100ns() const noexcept override {
    timespec t{};
    clock_gettime(CLOCK_REALTIME, &t);
    // For example, 2 s and 350 ns give 20000003; the last 50 ns are dropped.
    return static_cast<int64_t>(t.tv_sec) * 10000000 + t.tv_nsec / 100;
  }
};

}  // namespace

std::shared_ptr<utcClock> systemUtcClock() {
  static const auto clock = std::make_shared<realTimeClock>();
  return clock;
}

std::tm utcCalendar(int64_t seconds) {
  const time_t t = static_cast<time_t>(seconds);
  std::tm parts{};
  gmtime_r(&t, &parts);
  return parts;
}

}  // namespace vc::platform
