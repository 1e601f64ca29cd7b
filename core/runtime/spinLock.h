// A short lock for values a bind reads on the front end's thread while the owner's executor
// writes them; held only for a copy.
#pragma once

#include <atomic>
#include <thread>

namespace vc {

class spinLock {
 public:
  void lock() noexcept {
    while (flag_.exchange(true, std::memory_order_acquire))
      while (flag_.load(std::memory_order_relaxed)) std::this_thread::yield();
  }
  void unlock() noexcept { flag_.store(false, std::memory_order_release); }

 private:
  std::atomic<bool> flag_{false};
};

}  // namespace vc
