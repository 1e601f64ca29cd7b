#pragma once

#include <thread>

namespace vc::platform {

// The number of hardware threads; 0 when the system does not say.
inline unsigned hardwareThreads() noexcept { return std::thread::hardware_concurrency(); }

}  // namespace vc::platform
