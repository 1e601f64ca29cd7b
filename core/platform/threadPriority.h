// Raising a thread that does audio-rate work (pool workers, the shared I/O thread) above the
// normal time-sharing priority.
#pragma once

namespace vc::platform {

// What setProAudioPriority changed on the calling thread, so that it can be put back.
struct proAudioRegistration {
  bool obtained = false;  // false: nothing was changed
  int previousNice = 0;
  bool realtime = false;  // true: SCHED_RR was set; previousPolicy and previousPriority apply
  int previousPolicy = 0;
  int previousPriority = 0;
};

// Best effort and never fatal. With VESTACORE_REALTIME=1 in the environment the calling thread
// gets SCHED_RR at the policy's minimum priority + 10; otherwise (or when that is refused) its
// nice value is lowered to -10 unless it is already -10 or below. A refused nice change is
// logged at error level with errno and the thread keeps its priority.
proAudioRegistration setProAudioPriority() noexcept;

// VESTACORE_REALTIME as read at the first call. Whoever starts threads that set their priority
// calls this first on its own thread, so the environment is never read beside the program's
// setenv.
bool proAudioRealtimeRequested() noexcept;

// Restores what the registration records, on the thread that made it; nothing when it holds
// no change.
void revertProAudioPriority(const proAudioRegistration& registration) noexcept;

}  // namespace vc::platform
