// The wall clock the timed modes align their periods to. A small interface so that a test can
// start a period at once instead of waiting for the next UTC boundary.
#pragma once

#include <cstdint>
#include <ctime>
#include <memory>

namespace vc::platform {

class utcClock {
 public:
  virtual ~utcClock() = default;
  // UTC in 100-ns units since 1970-01-01 00:00:00.
  virtual int64_t now100ns() const noexcept = 0;
};

// The system's real-time clock.
std::shared_ptr<utcClock> systemUtcClock();

// The calendar date and time of a UTC instant in whole seconds since 1970-01-01 00:00:00, for
// names made with std::strftime.
std::tm utcCalendar(int64_t seconds);

}  // namespace vc::platform
