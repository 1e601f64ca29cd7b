// The wall clock the timed modes align their periods to. A small interface so that a test can
// start a period at once instead of waiting for the next UTC boundary.
#pragma once

#include <cstdint>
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

}  // namespace vc::platform
