// Words in memory shared with another process, read and written whole with acquire and release
// order. They must be lock-free: a lock table private to one address space would not guard them.
#pragma once

#include <atomic>
#include <cstdint>

namespace vc {

static_assert(std::atomic_ref<int32_t>::is_always_lock_free && std::atomic_ref<int64_t>::is_always_lock_free &&
              std::atomic_ref<uint32_t>::is_always_lock_free && std::atomic_ref<uint8_t>::is_always_lock_free);

template <class T>
T loadShared(T& word) noexcept {
  return std::atomic_ref<T>(word).load(std::memory_order_acquire);
}
template <class T>
void storeShared(T& word, T value) noexcept {
  std::atomic_ref<T>(word).store(value, std::memory_order_release);
}

}  // namespace vc
