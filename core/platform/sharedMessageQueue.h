// A named message queue between two processes of one user, kept in shared memory under its
// name (removed with removeSharedMemory). Failures to create or open are exceptions.
//
// The other process can write every byte of the queue, and it may die or hang at any moment. So
// no wait on the queue lasts past its caller's deadline, a lock held by a thread that no longer
// exists is taken over, and every count, index and length read from the shared words is checked
// against this process's own copy of the queue's limits before it is used; a queue found
// inconsistent is emptied. The limits are the creator's, checked once when another process opens.
#pragma once

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>

namespace vc::platform {

class sharedMemory;

// The queue's shared form, the same in both programs: this header, then maxMessages slots, each a
// sharedQueueSlot followed by the message bytes and padded to a multiple of 8 bytes. Messages
// queued are the count slots from head on, in the order sent.
struct sharedQueueHeader {
  uint32_t magic;
  uint32_t maxMessages;
  uint32_t maxMessageBytes;
  int32_t lockOwner;  // thread id of the holder of the queue's lock, 0 when free
  uint32_t head;
  uint32_t count;
  uint32_t changes;  // advanced by every send; receivers wait on it
  uint32_t padding;
};
struct sharedQueueSlot {
  uint32_t length;
  uint32_t priority;
};

// Messages of at most a fixed size, taken highest priority first and in the order sent within a
// priority.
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
  // Queues bytes without waiting for room: false when the queue was full, the message too long,
  // or the lock not had within a short deadline.
  bool trySend(const void* data, std::size_t bytes, unsigned priority);
  // Takes the next message into buffer, waiting until the deadline: its length, or nothing when
  // the deadline passed first. A message longer than bufferBytes is dropped.
  std::optional<std::size_t> receiveUntil(void* buffer, std::size_t bufferBytes,
                                          std::chrono::steady_clock::time_point deadline);

 private:
  sharedMessageQueue(std::unique_ptr<sharedMemory> memory, uint32_t maxMessages, uint32_t maxMessageBytes);
  bool lock(std::chrono::steady_clock::time_point deadline);
  void unlock();
  unsigned char* slot(uint32_t index) const;
  // Reads head and count once; when they do not fit the limits the queue is emptied, both read
  // as 0 and the result is false.
  bool readState(uint32_t& head, uint32_t& count);

  std::unique_ptr<sharedMemory> memory_;
  sharedQueueHeader* header_;
  uint32_t maxMessages_;
  uint32_t maxMessageBytes_;
  std::size_t slotStride_;
};

}  // namespace vc::platform
