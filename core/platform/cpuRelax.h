// A hint to the processor that the calling thread is busy-waiting, for spin loops that are
// bounded and short.
#pragma once

namespace vc::platform {

inline void cpuRelax() noexcept {
#if defined(__x86_64__) || defined(__i386__)
  __builtin_ia32_pause();
#endif
}

}  // namespace vc::platform
