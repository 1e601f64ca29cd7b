// A counting semaphore whose release wakes one waiter. The standard library's
// std::counting_semaphore on this toolchain (libstdc++ 12) wakes every waiter on each release:
// with the pool's workers asleep on it, one release cost the releasing thread a wake-up of all of
// them, and all but one went back to sleep. POSIX semaphores wake one, and only when somebody waits.
#pragma once

#include <semaphore.h>

#include <cerrno>
#include <cstddef>
#include <exception>

namespace vc::platform {

class wakeSemaphore {
 public:
  wakeSemaphore() noexcept {
    if (sem_init(&sem_, 0, 0) != 0) std::terminate();
  }
  wakeSemaphore(const wakeSemaphore&) = delete;
  wakeSemaphore& operator=(const wakeSemaphore&) = delete;
  ~wakeSemaphore() { sem_destroy(&sem_); }

  void release(std::ptrdiff_t n = 1) noexcept {
    for (; n > 0; --n)
      if (sem_post(&sem_) != 0) std::terminate();
  }
  void acquire() noexcept {
    while (sem_wait(&sem_) != 0)
      if (errno != EINTR) std::terminate();
  }

 private:
  sem_t sem_;
};

}  // namespace vc::platform
