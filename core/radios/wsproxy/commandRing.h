// The frequency commands waiting for the connection thread: 129 text slots, so at most 128
// commands queued. One producer (the radio's executor) and one consumer (the connection thread
// of the moment; the next start joins the previous one first), so no lock: each side writes its
// slot before it publishes its index.
#pragma once

#include <array>
#include <atomic>
#include <cstddef>
#include <optional>
#include <string>

namespace vc {

class commandRing {
 public:
  static constexpr std::size_t slots = 129;

  // Producer. False when the ring is full: the command is dropped.
  bool push(std::string command) {
    const std::size_t w = write_.load(std::memory_order_relaxed);
    const std::size_t next = w + 1 == slots ? 0 : w + 1;
    if (next == read_.load(std::memory_order_acquire)) return false;
    ring_[w] = std::move(command);
    write_.store(next, std::memory_order_release);
    return true;
  }

  // Consumer: the oldest command, or none.
  std::optional<std::string> pop() {
    const std::size_t r = read_.load(std::memory_order_relaxed);
    if (r == write_.load(std::memory_order_acquire)) return std::nullopt;
    std::string command = std::move(ring_[r]);
    read_.store(r + 1 == slots ? 0 : r + 1, std::memory_order_release);
    return command;
  }

 private:
  std::array<std::string, slots> ring_;
  std::atomic<std::size_t> write_{0};
  std::atomic<std::size_t> read_{0};
};

}  // namespace vc
