/*
 * Implements the shared block, its semaphores and the message queues on top of the platform's
 * shared memory and queue classes. Each object is created by one side and opened by the other
 * under names derived from the driver key, and opening checks that the size fits. The semaphores
 * are plain counters in the block's header, taken by polling and raised by an atomic add. Messages
 * are built zeroed, sent with the length their kind needs and checked against that length on
 * receipt.
 */
#include "radios/extio/extioBridge.h"

#include <algorithm>
#include <cstring>
#include <stdexcept>
#include <thread>

#include "platform/sharedMemory.h"
#include "platform/sharedMessageQueue.h"

namespace vc::extio {

namespace {

// fieldSize must be at least 1. Longer text is cut silently: 40 characters into a 32-byte field
// leave 31 and the NUL.
void copyBounded(char* field, std::size_t fieldSize, std::string_view text) {
  const std::size_t n = std::min(text.size(), fieldSize - 1);
  std::memcpy(field, text.data(), n);
  field[n] = '\0';
}

}  // namespace

void initialiseHeader(driverSharedBlock& b) noexcept {
  // Clears the 48 header bytes and leaves the ring alone; its slots count as empty until filledSem
  // is raised.
  std::memset(&b, 0, headerBytes);
  // A count of one means unlocked. Ten free and no filled slots let the host fill the whole ring
  // before it has to wait.
  storeShared(b.lockSem, 1);
  storeShared(b.freeSem, ringSlots);
  storeShared(b.filledSem, 0);
  storeShared<uint8_t>(b.running, 1);
  storeShared(b.sampleType, sampleInt16);
  storeShared(b.blockSize, 0);
  storeShared(b.sampleRate, 0);
  // A starting value; runBridge stores the radio's own frequency before it sends cmdStart.
  storeShared<int64_t>(b.loFrequency, 50'000'000);
  storeShared<uint8_t>(b.reserved2, 1);
}

bool semWait(int32_t& count, std::chrono::steady_clock::time_point deadline) noexcept {
  std::atomic_ref<int32_t> c(count);
  // A hand-over normally comes within microseconds, so the first tries only yield; a side that
  // waits for a slow driver or an idle peer then sleeps, each step twice as long as the one
  // before, up to 10 ms. A stream keeps the steps short, since its next block comes soon; only a
  // side left waiting for tens of milliseconds reaches the longest step, some 130 wake-ups a
  // second while idle.
  constexpr int yieldingTries = 50;
  constexpr auto firstSleep = std::chrono::microseconds(50);
  constexpr auto longestSleep = std::chrono::microseconds(10000);
  for (int attempt = 0;; ++attempt) {
    int32_t v = c.load(std::memory_order_acquire);
    // A failed exchange reloads v, so this retries at once while a count remains and falls through
    // when another taker has emptied the word.
    while (v > 0) {
      if (c.compare_exchange_weak(v, v - 1, std::memory_order_acq_rel, std::memory_order_acquire)) return true;
    }
    const auto now = std::chrono::steady_clock::now();
    // Tested after the attempt, so a deadline already past still allows one try.
    if (now >= deadline) return false;
    if (attempt < yieldingTries) {
      std::this_thread::yield();
    } else {
      // The steps run 50, 100 and so on to 6400 microseconds; the eighth doubling would give 12800
      // and is cut to 10000.
      const int doublings = std::min(attempt - yieldingTries, 8);
      const auto step = std::min<std::chrono::microseconds>(firstSleep * (1 << doublings), longestSleep);
      std::this_thread::sleep_for(std::min<std::chrono::steady_clock::duration>(step, deadline - now));
    }
  }
}

// No waiter is woken; it sees the count at its next try. Nothing limits the count either, so a
// post has to match one lock or slot really handed over.
void semPost(int32_t& count) noexcept { std::atomic_ref<int32_t>(count).fetch_add(1, std::memory_order_acq_rel); }

// ---- Messages ----

driverMessage commandMessage(int32_t id) {
  driverMessage m{};
  m.kind = kindCommand;
  m.id = id;
  return m;
}

driverMessage settingEntry(int32_t index, std::string_view description, std::string_view value) {
  driverMessage m{};
  m.kind = kindSettingEntry;
  m.id = index;
  copyBounded(m.name, sizeof m.name, description);
  copyBounded(m.text, sizeof m.text, value);
  return m;
}

driverMessage setSettingMessage(int32_t index, std::string_view value) {
  // The value travels in name, not in text. Part of text is sent too, and zeroing it keeps stale
  // memory out of the message.
  driverMessage m{};
  m.kind = kindSetSetting;
  m.id = index;
  copyBounded(m.name, sizeof m.name, value);
  return m;
}

std::string nameText(const driverMessage& m) { return std::string(m.name, strnlen(m.name, sizeof m.name)); }
std::string textText(const driverMessage& m) { return std::string(m.text, strnlen(m.text, sizeof m.text)); }

// ---- Names ----

bool validDriverKey(std::string_view key) {
  constexpr std::size_t longestFileName = 255;
  if (key.empty() || key == "." || key == "..") return false;
  // Leaves at most 251 bytes for the key.
  if (key.size() + std::string_view("mqdr").size() > longestFileName) return false;
  // The explicit length 3 is needed: read as a C string, the set would end at its NUL and not
  // contain it.
  return key.find_first_of(std::string_view("/\\\0", 3)) == std::string_view::npos;
}

std::string queueToLibraryName(std::string_view key) { return std::string(key) + "mq"; }
std::string queueToHostName(std::string_view key) { return std::string(key) + "mqdr"; }

bool removeIfOurs(const std::string& name) { return platform::removeSharedMemoryIfOurs(name); }

void removeShared(const std::string& name) noexcept { platform::removeSharedMemory(name); }

// ---- Objects ----

sharedBlockMapping::sharedBlockMapping(std::unique_ptr<platform::sharedMemory> memory)
    : memory_(std::move(memory)), block_(static_cast<driverSharedBlock*>(memory_->address())) {}

sharedBlockMapping::~sharedBlockMapping() = default;

std::unique_ptr<sharedBlockMapping> sharedBlockMapping::create(const std::string& key) {
  std::unique_ptr<sharedBlockMapping> m(new sharedBlockMapping(platform::sharedMemory::create(key, sharedBlockBytes)));
  initialiseHeader(m->block());
  return m;
}

std::unique_ptr<sharedBlockMapping> sharedBlockMapping::open(const std::string& key) {
  auto memory = platform::sharedMemory::open(key);
  // A shorter object would put the ring past the end of the mapping.
  if (memory->size() < sharedBlockBytes) throw std::runtime_error("shared block " + key + " is too small");
  return std::unique_ptr<sharedBlockMapping>(new sharedBlockMapping(std::move(memory)));
}

bridgeQueue::bridgeQueue(std::unique_ptr<platform::sharedMessageQueue> queue) : queue_(std::move(queue)) {}
bridgeQueue::~bridgeQueue() = default;

std::unique_ptr<bridgeQueue> bridgeQueue::create(const std::string& name) {
  return std::unique_ptr<bridgeQueue>(
      new bridgeQueue(platform::sharedMessageQueue::create(name, maxQueuedMessages, maxMessageBytes)));
}

std::unique_ptr<bridgeQueue> bridgeQueue::open(const std::string& name) {
  auto queue = platform::sharedMessageQueue::open(name);
  // A queue made for other records would refuse our 172-byte receive buffer or hand us partial ones.
  if (queue->maxMessageBytes() != maxMessageBytes) throw std::runtime_error("queue " + name + " carries other messages");
  return std::unique_ptr<bridgeQueue>(new bridgeQueue(std::move(queue)));
}

bool bridgeQueue::send(const driverMessage& m) {
  const std::size_t n = messageLength(m.kind);
  return queue_->trySend(&m, n ? n : maxMessageBytes, 1);
}

std::optional<driverMessage> bridgeQueue::receive(std::chrono::milliseconds timeout) {
  // Fixed once, so dropped messages do not lengthen the wait.
  const auto deadline = std::chrono::steady_clock::now() + timeout;
  for (;;) {
    driverMessage m{};
    const auto received = queue_->receiveUntil(&m, sizeof m, deadline);
    if (!received) return std::nullopt;
    const std::size_t needed = messageLength(m.kind);
    // The first test is for unknown kinds, whose needed length is 0: they must still bring kind
    // and id. A setting entry of 136 bytes is dropped, as it needs 172.
    if (*received >= offsetof(driverMessage, name) && *received >= needed) {
      std::memset(reinterpret_cast<char*>(&m) + *received, 0, sizeof m - *received);
      return m;
    }
  }
}

}  // namespace vc::extio
