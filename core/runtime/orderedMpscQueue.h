// The library's one multi-producer, single-consumer queue: a single-producer ring per producing
// thread and a queue-wide sequence number by which the consumer merges the rings.
#pragma once

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <mutex>
#include <new>
#include <utility>

#include <spdlog/spdlog.h>

namespace vc {

// Identity of a producing thread. It outlives the thread: a queue keeps the token of each ring's
// producer, and a ring whose producer has ended is handed to the next new thread. Thread ids are
// not reused the way a fixed 32-entry table would need, so without this a process that starts and
// stops streaming threads would run out of rings after a few restarts.
struct producerToken {
  std::atomic<bool> alive{true};
};

// The calling thread's token; it is marked ended when the thread ends.
inline const std::shared_ptr<producerToken>& currentProducerToken() {
  struct holder {
    std::shared_ptr<producerToken> token = std::make_shared<producerToken>();
    ~holder() { token->alive.store(false, std::memory_order_release); }
  };
  thread_local holder h;
  return h.token;
}

template <class T, std::size_t N>
class orderedMpscQueue {
  static_assert(N >= 2, "a ring needs at least two slots");

 public:
  static constexpr int maxProducers = 32;
  // No more items than this can wait at once.
  static constexpr std::size_t maxItems = N * maxProducers;

  // The counter's start: the first item carries the number after it. Tests start near the wrap.
  explicit orderedMpscQueue(uint32_t sequenceStart = 1) : sequence_(sequenceStart), lastTaken_(sequenceStart) {}
  orderedMpscQueue(const orderedMpscQueue&) = delete;
  orderedMpscQueue& operator=(const orderedMpscQueue&) = delete;

  ~orderedMpscQueue() {
    for (auto& r : rings_) {
      Ring* ring = r.load(std::memory_order_acquire);
      if (!ring) continue;
      uint64_t rd = ring->read.load(std::memory_order_relaxed);
      const uint64_t wr = ring->write.load(std::memory_order_acquire);
      while (rd != wr) {
        ring->slots[rd].item()->~T();
        rd = rd + 1 == N ? 0 : rd + 1;
      }
      delete ring;
    }
  }

  // Any thread. False when the item was not queued (ring full, or no ring free for this thread).
  bool push(T item) {
    const uint32_t seq = sequence_.fetch_add(1, std::memory_order_seq_cst) + 1;
    Ring* ring = ringOfThisThread();
    if (!ring) return false;
    const uint64_t w = ring->write.load(std::memory_order_relaxed);
    const uint64_t next = w + 1 == N ? 0 : w + 1;
    // The consumer's index is read again only when the copy says full: reading it at every push
    // would pull its cache line over from the consumer each time.
    if (next == ring->readSeen) {
      ring->readSeen = ring->read.load(std::memory_order_acquire);
      if (next == ring->readSeen) return false;
    }
    Slot& s = ring->slots[w];
    s.seq = seq;
    ::new (static_cast<void*>(s.storage)) T(std::move(item));
    ring->write.store(next, std::memory_order_release);
    return true;
  }

  // Single consumer. Takes the oldest item with the smallest number, counted from the last number
  // taken so that the order holds across the counter's wrap. Never the next expected number at
  // once: an item whose number was drawn early but published late would then be overtaken by
  // items pushed after it was published, the same executor's next updates among them. A number
  // whose push failed is simply never seen, so a gap holds nothing back.
  bool pop(T& out) {
    Ring* best = smallestHead(nullptr);
    if (!best) return false;
    // An item published before the chosen one was pushed may sit on a ring this scan read before
    // that item appeared; having seen the chosen one, a further scan sees it. Scan until the
    // choice stands.
    for (Ring* again = smallestHead(best); again != best; again = smallestHead(best)) best = again;
    take(best, out);
    return true;
  }

  // Consumer side: whether any ring holds an item.
  bool empty() const {
    const int used = inUse_.load(std::memory_order_acquire);
    for (int k = 0; k < used; ++k) {
      Ring* ring = rings_[k].load(std::memory_order_acquire);
      if (ring && ring->read.load(std::memory_order_relaxed) != ring->write.load(std::memory_order_acquire))
        return false;
    }
    return true;
  }

  uint32_t lastSequence() const { return sequence_.load(std::memory_order_relaxed); }

 private:
  struct Slot {
    uint32_t seq;
    alignas(T) unsigned char storage[sizeof(T)];
    T* item() { return std::launder(reinterpret_cast<T*>(storage)); }
  };
  struct Ring {
    alignas(64) std::atomic<uint64_t> write{0};
    uint64_t readSeen = 0;  // the producer's last look at read
    alignas(64) std::atomic<uint64_t> read{0};
    alignas(64) Slot slots[N];
    Ring() {}  // slots stay raw storage: pages are touched only as items arrive
  };

  // The ring whose oldest item has the smallest number, starting from `current` (null: none yet).
  Ring* smallestHead(Ring* current) const {
    Ring* best = current;
    int32_t bestAge = best ? age(best->slots[best->read.load(std::memory_order_relaxed)].seq) : 0;
    // Only the slots ever given out: a drain looks at each item's rings twice, and most queues
    // have a few producers of their 32.
    const int used = inUse_.load(std::memory_order_acquire);
    for (int k = 0; k < used; ++k) {
      Ring* ring = rings_[k].load(std::memory_order_acquire);
      if (!ring || ring == current) continue;
      const uint64_t rd = ring->read.load(std::memory_order_relaxed);
      if (rd == ring->write.load(std::memory_order_acquire)) continue;
      const int32_t a = age(ring->slots[rd].seq);
      if (!best || a < bestAge) {
        best = ring;
        bestAge = a;
      }
    }
    return best;
  }

  // Distance from the last number taken, by signed difference: late items count as negative.
  int32_t age(uint32_t seq) const noexcept { return static_cast<int32_t>(seq - lastTaken_); }

  void take(Ring* ring, T& out) {
    const uint64_t rd = ring->read.load(std::memory_order_relaxed);
    Slot& s = ring->slots[rd];
    out = std::move(*s.item());
    s.item()->~T();
    lastTaken_ = s.seq;
    ring->read.store(rd + 1 == N ? 0 : rd + 1, std::memory_order_release);
  }

  Ring* ringOfThisThread() {
    producerToken* me = currentProducerToken().get();
    for (int k = 0; k < maxProducers; ++k)
      if (ids_[k].load(std::memory_order_acquire) == me) return rings_[k].load(std::memory_order_acquire);
    return registerThisThread();
  }

  Ring* registerThisThread() {
    const auto& token = currentProducerToken();
    std::lock_guard<std::mutex> lock(registration_);
    // Prefer a drained ring of an ended thread, then a slot never used, and only then a ring an
    // ended thread left items in: the new producer carries on behind them (the ended thread's
    // last write happened before it cleared `alive`), so backlogs do not pile up on one ring.
    int chosen = -1;
    for (int pass = 0; pass < 3 && chosen < 0; ++pass)
      for (int k = 0; k < maxProducers && chosen < 0; ++k) {
        const bool unused = !owners_[k];
        const bool ended = !unused && !owners_[k]->alive.load(std::memory_order_acquire);
        Ring* ring = rings_[k].load(std::memory_order_relaxed);
        const bool drained = ring && ring->read.load(std::memory_order_acquire) == ring->write.load(std::memory_order_relaxed);
        if ((pass == 0 && ended && drained) || (pass == 1 && unused) || (pass == 2 && ended)) chosen = k;
      }
    if (chosen < 0) {
      spdlog::error("Too many threads accessing mpsc queue");
      return nullptr;
    }
    Ring* ring = rings_[chosen].load(std::memory_order_relaxed);
    if (!ring) {
      ring = new Ring;
      rings_[chosen].store(ring, std::memory_order_release);
    }
    owners_[chosen] = token;
    ids_[chosen].store(token.get(), std::memory_order_release);
    // Before the producer's first item is published, so a scan that sees a later item sees this
    // ring too.
    if (chosen >= inUse_.load(std::memory_order_relaxed)) inUse_.store(chosen + 1, std::memory_order_release);
    return ring;
  }

  std::atomic<producerToken*> ids_[maxProducers] = {};
  std::atomic<Ring*> rings_[maxProducers] = {};
  std::shared_ptr<producerToken> owners_[maxProducers];
  // Slots given out so far, from 0 up; never shrinks. Written under registration_.
  std::atomic<int> inUse_{0};
  // Apart: producers draw from the counter while the consumer writes what it took.
  alignas(64) std::atomic<uint32_t> sequence_;
  alignas(64) uint32_t lastTaken_;
  std::mutex registration_;
};

}  // namespace vc
