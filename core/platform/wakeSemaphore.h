// A counting semaphore whose release of n tokens wakes at most n waiters, all in one system call.
//
// The standard library's std::counting_semaphore on this toolchain (libstdc++ 12) wakes every
// waiter on each release: with the pool's workers asleep on it, one release cost the releasing
// thread a wake-up of all of them, and all but one went back to sleep. POSIX semaphores wake one
// per post, so waking several costs one system call each, and in a virtual machine a wake-up call
// is dear. This one counts its tokens in user space, enters the kernel only when somebody sleeps,
// and hands a release of n to the kernel as one wake of n.
#pragma once

#include <atomic>
#include <climits>
#include <cstddef>
#include <cstdint>

namespace vc::platform {

class wakeSemaphore {
 public:
  wakeSemaphore() = default;
  wakeSemaphore(const wakeSemaphore&) = delete;
  wakeSemaphore& operator=(const wakeSemaphore&) = delete;

  void release(std::ptrdiff_t n = 1) noexcept {
    if (n <= 0) return;
    const int32_t k = n > INT32_MAX / 2 ? INT32_MAX / 2 : static_cast<int32_t>(n);
    tokens_.fetch_add(k, std::memory_order_seq_cst);
    // A sleeper counts itself before the kernel looks at the tokens for it, so either this sees it
    // or the kernel sees the tokens and does not put it to sleep.
    if (sleepers_.load(std::memory_order_seq_cst) > 0) wakeSleepers(k);
  }

  void acquire() noexcept {
    for (;;) {
      int32_t t = tokens_.load(std::memory_order_relaxed);
      while (t > 0)
        if (tokens_.compare_exchange_weak(t, t - 1, std::memory_order_acquire, std::memory_order_relaxed)) return;
      sleepers_.fetch_add(1, std::memory_order_seq_cst);
      // Returns at once when the tokens are no longer 0; woken, interrupted or not, look again.
      sleepWhileNoTokens();
      sleepers_.fetch_sub(1, std::memory_order_relaxed);
    }
  }

 private:
  static_assert(sizeof(std::atomic<int32_t>) == sizeof(int32_t) && std::atomic<int32_t>::is_always_lock_free,
                "the kernel waits on the token count as a plain 32-bit word");

  // The system calls, out of line so that no OS header reaches the pool's includers; only the slow
  // paths make them, and there a function call is nothing beside the system call.
  void wakeSleepers(int32_t n) noexcept;
  void sleepWhileNoTokens() noexcept;

  alignas(64) std::atomic<int32_t> tokens_{0};
  std::atomic<int32_t> sleepers_{0};
};

}  // namespace vc::platform
