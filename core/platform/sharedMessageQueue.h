// A named message queue between two processes of one user, kept in shared memory under its
// name (removed with removeSharedMemory). Failures to create or open are exceptions.
#pragma once

#include <chrono>
#include <cstddef>
#include <memory>
#include <optional>
#include <string>

namespace vc::platform {

// Messages of at most a fixed size, taken in priority order.
class sharedMessageQueue {
 public:
  // Creates the queue, which must not exist yet, for its owner only.
  static std::unique_ptr<sharedMessageQueue> create(const std::string& name, std::size_t maxMessages,
                                                    std::size_t maxMessageBytes);
  static std::unique_ptr<sharedMessageQueue> open(const std::string& name);
  ~sharedMessageQueue();
  sharedMessageQueue(const sharedMessageQueue&) = delete;
  sharedMessageQueue& operator=(const sharedMessageQueue&) = delete;

  // The largest message the queue carries, as its creator set it.
  std::size_t maxMessageBytes() const;
  // Queues bytes without waiting: false when the queue was full.
  bool trySend(const void* data, std::size_t bytes, unsigned priority);
  // Takes the next message into buffer (at least maxMessageBytes long), waiting until the
  // deadline: its length, or nothing when the deadline passed first.
  std::optional<std::size_t> receiveUntil(void* buffer, std::size_t bufferBytes,
                                          std::chrono::steady_clock::time_point deadline);

 private:
  struct impl;
  explicit sharedMessageQueue(std::unique_ptr<impl> i);
  std::unique_ptr<impl> impl_;
};

}  // namespace vc::platform
