// System timer resolution. Linux timers already have sub-millisecond resolution, so raising it
// is nothing to do; the call stays so the pool's start-up reads as it does everywhere.
#pragma once

namespace vc::platform {

inline void timeBeginPeriod(unsigned /*milliseconds*/) noexcept {}

}  // namespace vc::platform
