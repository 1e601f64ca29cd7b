#include "platform/sharedMessageQueue.h"

#include <linux/futex.h>
#include <signal.h>
#include <sys/syscall.h>
#include <time.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <climits>
#include <cstring>
#include <stdexcept>
#include <utility>

#include "platform/sharedMemory.h"
#include "platform/sharedWords.h"

namespace vc::platform {

namespace {

using namespace std::chrono_literals;

constexpr uint32_t queueMagic = 0x56514D31;  // "VQM1"
// What an opener accepts from the creator's header; larger limits are a damaged or foreign object.
constexpr uint32_t mostMessages = 4096;
constexpr uint32_t mostMessageBytes = 65536;
// The lock is held only for a copy of one message, so a sender that cannot have it soon gives up
// as it would on a full queue.
constexpr auto sendLockWait = 100ms;
// Waits sleep in steps no longer than this, so a holder that dies or a wake-up that a damaged
// queue swallowed costs at most one step.
constexpr auto longestSleep = 100ms;

std::size_t strideFor(uint32_t maxMessageBytes) {
  return (sizeof(sharedQueueSlot) + maxMessageBytes + 7) & ~std::size_t{7};
}
std::size_t bytesFor(uint32_t maxMessages, uint32_t maxMessageBytes) {
  return sizeof(sharedQueueHeader) + maxMessages * strideFor(maxMessageBytes);
}

// Futex words shared between processes: the plain (not process-private) operations.
void futexWait(void* word, uint32_t seen, std::chrono::steady_clock::duration left) {
  const auto step = std::clamp<std::chrono::steady_clock::duration>(left, 0ns, longestSleep);
  const auto ns = std::chrono::duration_cast<std::chrono::nanoseconds>(step).count();
  timespec t{static_cast<time_t>(ns / 1'000'000'000), static_cast<long>(ns % 1'000'000'000)};
  ::syscall(SYS_futex, word, FUTEX_WAIT, seen, &t, nullptr, 0);
}
void futexWake(void* word) { ::syscall(SYS_futex, word, FUTEX_WAKE, INT_MAX, nullptr, nullptr, 0); }

int32_t thisThread() { return static_cast<int32_t>(::syscall(SYS_gettid)); }

// A lock word naming no living thread: its holder died (or the word was overwritten). Ids are the
// kernel's task ids, which kill accepts; only positive ones name a task (0 and negative values
// would signal groups).
bool ownerGone(int32_t owner) { return owner <= 0 || (::kill(owner, 0) != 0 && errno == ESRCH); }

}  // namespace

sharedMessageQueue::sharedMessageQueue(std::unique_ptr<sharedMemory> memory, uint32_t maxMessages,
                                       uint32_t maxMessageBytes)
    : memory_(std::move(memory)),
      header_(static_cast<sharedQueueHeader*>(memory_->address())),
      maxMessages_(maxMessages),
      maxMessageBytes_(maxMessageBytes),
      slotStride_(strideFor(maxMessageBytes)) {}

sharedMessageQueue::~sharedMessageQueue() = default;

std::unique_ptr<sharedMessageQueue> sharedMessageQueue::create(const std::string& name, std::size_t maxMessages,
                                                               std::size_t maxMessageBytes) {
  if (maxMessages == 0 || maxMessages > mostMessages || maxMessageBytes == 0 || maxMessageBytes > mostMessageBytes)
    throw std::invalid_argument("queue " + name + " limits out of range");
  const auto messages = static_cast<uint32_t>(maxMessages);
  const auto bytes = static_cast<uint32_t>(maxMessageBytes);
  // A new object reads as zeros: an empty queue with a free lock.
  auto memory = sharedMemory::create(name, bytesFor(messages, bytes));
  auto& h = *static_cast<sharedQueueHeader*>(memory->address());
  storeShared(h.maxMessages, messages);
  storeShared(h.maxMessageBytes, bytes);
  storeShared(h.magic, queueMagic);
  return std::unique_ptr<sharedMessageQueue>(new sharedMessageQueue(std::move(memory), messages, bytes));
}

std::unique_ptr<sharedMessageQueue> sharedMessageQueue::open(const std::string& name) {
  auto memory = sharedMemory::open(name);
  if (memory->size() < sizeof(sharedQueueHeader)) throw std::runtime_error("queue " + name + " is too small");
  auto& h = *static_cast<sharedQueueHeader*>(memory->address());
  const uint32_t magic = loadShared(h.magic);
  const uint32_t messages = loadShared(h.maxMessages);
  const uint32_t bytes = loadShared(h.maxMessageBytes);
  if (magic != queueMagic) throw std::runtime_error("queue " + name + " is no message queue");
  if (messages == 0 || messages > mostMessages || bytes == 0 || bytes > mostMessageBytes ||
      memory->size() < bytesFor(messages, bytes))
    throw std::runtime_error("queue " + name + " has a damaged header");
  return std::unique_ptr<sharedMessageQueue>(new sharedMessageQueue(std::move(memory), messages, bytes));
}

std::size_t sharedMessageQueue::maxMessageBytes() const { return maxMessageBytes_; }

unsigned char* sharedMessageQueue::slot(uint32_t index) const {
  return static_cast<unsigned char*>(memory_->address()) + sizeof(sharedQueueHeader) + index * slotStride_;
}

bool sharedMessageQueue::lock(std::chrono::steady_clock::time_point deadline) {
  const int32_t me = thisThread();
  std::atomic_ref<int32_t> owner(header_->lockOwner);
  for (;;) {
    int32_t seen = 0;
    if (owner.compare_exchange_strong(seen, me, std::memory_order_acquire)) return true;
    // The holder died inside the queue: what it left half done is caught by the checks that
    // follow every read of the shared words.
    if (ownerGone(seen) || seen == me) {
      if (owner.compare_exchange_strong(seen, me, std::memory_order_acquire)) return true;
      continue;
    }
    const auto now = std::chrono::steady_clock::now();
    if (now >= deadline) return false;
    futexWait(&header_->lockOwner, static_cast<uint32_t>(seen), deadline - now);
  }
}

void sharedMessageQueue::unlock() {
  int32_t me = thisThread();
  // Only a lock still ours is freed: one taken over meanwhile stays with its new holder.
  std::atomic_ref<int32_t>(header_->lockOwner).compare_exchange_strong(me, 0, std::memory_order_release);
  futexWake(&header_->lockOwner);
}

bool sharedMessageQueue::readState(uint32_t& head, uint32_t& count) {
  head = loadShared(header_->head);
  count = loadShared(header_->count);
  if (head < maxMessages_ && count <= maxMessages_) return true;
  head = 0;
  count = 0;
  storeShared(header_->head, 0u);
  storeShared(header_->count, 0u);
  return false;
}

bool sharedMessageQueue::trySend(const void* data, std::size_t bytes, unsigned priority) {
  if (bytes > maxMessageBytes_) return false;
  if (!lock(std::chrono::steady_clock::now() + sendLockWait)) return false;
  uint32_t head = 0, count = 0;
  readState(head, count);
  const bool room = count < maxMessages_;
  if (room) {
    unsigned char* s = slot((head + count) % maxMessages_);
    sharedQueueSlot record{static_cast<uint32_t>(bytes), priority};
    std::memcpy(s, &record, sizeof record);
    std::memcpy(s + sizeof record, data, bytes);
    storeShared(header_->count, count + 1);
    std::atomic_ref<uint32_t>(header_->changes).fetch_add(1, std::memory_order_release);
  }
  unlock();
  if (room) futexWake(&header_->changes);
  return room;
}

std::optional<std::size_t> sharedMessageQueue::receiveUntil(void* buffer, std::size_t bufferBytes,
                                                            std::chrono::steady_clock::time_point deadline) {
  for (;;) {
    if (!lock(deadline)) return std::nullopt;
    uint32_t head = 0, count = 0;
    readState(head, count);
    if (count > 0) {
      // The oldest message of the highest priority.
      uint32_t best = 0;
      uint32_t bestPriority = 0;
      for (uint32_t k = 0; k < count; ++k) {
        sharedQueueSlot record;
        std::memcpy(&record, slot((head + k) % maxMessages_), sizeof record);
        if (k == 0 || record.priority > bestPriority) {
          best = k;
          bestPriority = record.priority;
        }
      }
      unsigned char* s = slot((head + best) % maxMessages_);
      sharedQueueSlot record;
      std::memcpy(&record, s, sizeof record);
      const std::size_t length = record.length;
      const bool fits = length <= maxMessageBytes_ && length <= bufferBytes;
      if (fits) std::memcpy(buffer, s + sizeof record, length);
      // The later messages move up one slot, so the queue stays one run from head.
      for (uint32_t k = best; k + 1 < count; ++k)
        std::memcpy(slot((head + k) % maxMessages_), slot((head + k + 1) % maxMessages_), slotStride_);
      storeShared(header_->count, count - 1);
      unlock();
      if (fits) return length;
      if (std::chrono::steady_clock::now() >= deadline) return std::nullopt;
      continue;
    }
    const uint32_t seen = loadShared(header_->changes);
    unlock();
    const auto now = std::chrono::steady_clock::now();
    if (now >= deadline) return std::nullopt;
    futexWait(&header_->changes, seen, deadline - now);
  }
}

}  // namespace vc::platform
