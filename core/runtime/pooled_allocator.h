// Process-wide cache of power-of-two size classes. The signal chain makes and drops blocks of a
// few sizes at a steady rate (chunks, FFT frames, filter blocks); keeping every freed block on a
// lock-free stack of its class lets the next equal request reuse it without a lock or a system
// call. Blocks are never given back, so memory settles at the peak of each class.
#pragma once

#include <cstddef>

namespace vc {

inline constexpr int poolClassCount = 64;

// Size class of a request of `bytes` bytes.
int poolSizeClass(std::size_t bytes) noexcept;

// Bytes of every block of class k (k below poolClassCount).
std::size_t poolBlockBytes(int k) noexcept;

// A block of at least `bytes` bytes, 64-byte aligned; throws std::bad_alloc when the system has
// no memory left.
void* poolAllocate(std::size_t bytes);

// Gives back a block from poolAllocate; `bytes` is the size it was asked for.
void poolRelease(void* block, std::size_t bytes) noexcept;

template <class T>
struct pooled_allocator {
  using value_type = T;

  pooled_allocator() noexcept = default;
  template <class U>
  pooled_allocator(const pooled_allocator<U>&) noexcept {}

  T* allocate(std::size_t n) { return static_cast<T*>(poolAllocate(n * sizeof(T))); }
  void deallocate(T* block, std::size_t n) noexcept { poolRelease(block, n * sizeof(T)); }

  template <class U>
  bool operator==(const pooled_allocator<U>&) const noexcept {
    return true;
  }
};

}  // namespace vc
