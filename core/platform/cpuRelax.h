// A hint to the processor that the calling thread is busy-waiting, for spin loops that are
// bounded and short; and the processor the calling thread runs on, for a spinner to tell whether
// it keeps somebody else off its processor.
#pragma once

#include <sched.h>

namespace vc::platform {

// -1 when the system cannot tell. The C library reads it from the kernel's restartable-sequence
// area, without a system call.
inline int currentProcessor() noexcept { return ::sched_getcpu(); }

inline void cpuRelax() noexcept {
#if defined(__x86_64__) || defined(__i386__)
  __builtin_ia32_pause();
#endif
}

}  // namespace vc::platform
