// A single-producer single-consumer ring of slot indices, without locks: the producer writes
// the entry before it publishes the new write position, the consumer reads the position before
// the entry and alone moves the read position. N entries hold N - 1 indices.
#pragma once

#include <array>
#include <atomic>
#include <cstdint>

namespace vc {

template <std::size_t N>
class indexRing {
 public:
  // Producer; false when full.
  bool push(int32_t index) noexcept {
    const std::size_t w = write_.load(std::memory_order_relaxed);
    const std::size_t next = w + 1 == N ? 0 : w + 1;
    if (next == read_.load(std::memory_order_acquire)) return false;
    entries_[w] = index;
    write_.store(next, std::memory_order_release);
    return true;
  }
  // Consumer; -1 when empty.
  int32_t pop() noexcept {
    const std::size_t r = read_.load(std::memory_order_relaxed);
    if (r == write_.load(std::memory_order_acquire)) return -1;
    const int32_t index = entries_[r];
    read_.store(r + 1 == N ? 0 : r + 1, std::memory_order_release);
    return index;
  }

 private:
  std::array<int32_t, N> entries_{};
  alignas(64) std::atomic<std::size_t> write_{0};
  alignas(64) std::atomic<std::size_t> read_{0};
};

}  // namespace vc
