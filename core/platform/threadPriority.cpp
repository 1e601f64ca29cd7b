/*
 * Raises the calling thread's priority and can put it back later. Round-robin scheduling is tried
 * first if the environment asks for it; if that is refused or was not requested, the nice value is
 * lowered instead. The registration records which of the two took effect and the value before it,
 * and the revert uses it to undo just that one.
 */
#include "platform/threadPriority.h"

#include <pthread.h>
#include <sched.h>
#include <sys/resource.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>

#include <spdlog/spdlog.h>

namespace vc::platform {

namespace {

constexpr int proAudioNice = -10;

bool readRealtimeRequest() {
  const char* v = std::getenv("VESTACORE_REALTIME");
  return v && std::strcmp(v, "1") == 0;
}

// Logging may throw, and an exception leaving a noexcept function would end the process, so it is
// swallowed here.
void logFailure(int err) noexcept {
  try {
    spdlog::error("vothreadPool::worker() setmm priority failed {}", err);
  } catch (...) {
  }
}

}  // namespace

bool proAudioRealtimeRequested() noexcept {
  // Read once: a thread reading the environment while the embedding program calls setenv can
  // read freed memory, and the threads that ask start at any time.
  static const bool requested = readRealtimeRequest();
  return requested;
}

proAudioRegistration setProAudioPriority() noexcept {
  proAudioRegistration r;
  // Linux keeps a nice value per thread, so PRIO_PROCESS with a thread id changes this thread
  // alone.
  const pid_t tid = static_cast<pid_t>(::syscall(SYS_gettid));
  if (proAudioRealtimeRequested()) {
    sched_param current{};
    int policy = 0;
    if (pthread_getschedparam(pthread_self(), &policy, &current) == 0) {
      sched_param p{};
      // Linux's SCHED_RR minimum is 1, which gives 11.
      p.sched_priority = sched_get_priority_min(SCHED_RR) + 10;
      if (pthread_setschedparam(pthread_self(), SCHED_RR, &p) == 0) {
        r.obtained = true;
        r.realtime = true;
        r.previousPolicy = policy;
        r.previousPriority = current.sched_priority;
        return r;
      }
    }
  }
  // -1 is also a valid nice value, so only errno, cleared beforehand, tells it from a failure.
  errno = 0;
  const int before = ::getpriority(PRIO_PROCESS, static_cast<id_t>(tid));
  if (before == -1 && errno != 0) {
    logFailure(errno);
    return r;
  }
  if (before <= proAudioNice) return r;  // already at least as high
  if (::setpriority(PRIO_PROCESS, static_cast<id_t>(tid), proAudioNice) != 0) {
    logFailure(errno);
    return r;
  }
  r.obtained = true;
  r.previousNice = before;
  return r;
}

void revertProAudioPriority(const proAudioRegistration& r) noexcept {
  if (!r.obtained) return;
  if (r.realtime) {
    sched_param p{};
    p.sched_priority = r.previousPriority;
    pthread_setschedparam(pthread_self(), r.previousPolicy, &p);
    return;
  }
  const pid_t tid = static_cast<pid_t>(::syscall(SYS_gettid));
  ::setpriority(PRIO_PROCESS, static_cast<id_t>(tid), r.previousNice);
}

}  // namespace vc::platform
