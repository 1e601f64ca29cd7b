// The pool's ready queue: a bounded multi-producer, multi-consumer ring of scheduled objects
// (a cell sequence number per slot says whose turn the slot is). It never allocates after
// construction and takes no lock.
#pragma once

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <memory>

namespace vc {

class asyncObject;

class readyQueue {
 public:
  // Far above the executors a process has: an executor is queued at most once at a time.
  static constexpr std::size_t capacity = 4096;

  readyQueue() : cells_(new cell[capacity]) {
    for (std::size_t i = 0; i < capacity; ++i) cells_[i].sequence.store(i, std::memory_order_relaxed);
  }
  readyQueue(const readyQueue&) = delete;
  readyQueue& operator=(const readyQueue&) = delete;

  // Any thread. False when the ring is full; the object is then left with the caller. The cell
  // is published with a sequentially consistent store: the pool's wake-up rule pairs it with the
  // counter reads that follow, and with the workers' look at the queue after they change a count.
  bool push(std::shared_ptr<asyncObject>& object) {
    uint64_t pos = enqueue_.load(std::memory_order_relaxed);
    cell* c;
    for (;;) {
      c = &cells_[pos % capacity];
      const uint64_t seq = c->sequence.load(std::memory_order_acquire);
      const auto diff = static_cast<int64_t>(seq - pos);
      if (diff == 0) {
        if (enqueue_.compare_exchange_weak(pos, pos + 1, std::memory_order_relaxed)) break;
      } else if (diff < 0) {
        return false;
      } else {
        pos = enqueue_.load(std::memory_order_relaxed);
      }
    }
    c->object = std::move(object);
    c->sequence.store(pos + 1, std::memory_order_seq_cst);
    return true;
  }

  // Any thread. False when the oldest claimed cell holds nothing yet.
  bool pop(std::shared_ptr<asyncObject>& out) {
    uint64_t pos = dequeue_.load(std::memory_order_relaxed);
    cell* c;
    for (;;) {
      c = &cells_[pos % capacity];
      const uint64_t seq = c->sequence.load(std::memory_order_seq_cst);
      const auto diff = static_cast<int64_t>(seq - (pos + 1));
      if (diff == 0) {
        if (dequeue_.compare_exchange_weak(pos, pos + 1, std::memory_order_relaxed)) break;
      } else if (diff < 0) {
        return false;
      } else {
        pos = dequeue_.load(std::memory_order_relaxed);
      }
    }
    out = std::move(c->object);
    c->sequence.store(pos + capacity, std::memory_order_release);
    return true;
  }

  // Whether the next cell to take holds an object, without taking it. An object published behind
  // a cell whose producer has not finished is not seen; that producer applies the wake-up rule
  // itself once it has.
  bool ready() const {
    uint64_t pos = dequeue_.load(std::memory_order_seq_cst);
    for (;;) {
      const uint64_t seq = cells_[pos % capacity].sequence.load(std::memory_order_seq_cst);
      const auto diff = static_cast<int64_t>(seq - (pos + 1));
      if (diff == 0) return true;
      if (diff < 0) return false;
      pos = dequeue_.load(std::memory_order_seq_cst);  // taken meanwhile: look at the next one
    }
  }

 private:
  struct alignas(64) cell {
    std::atomic<uint64_t> sequence;
    std::shared_ptr<asyncObject> object;
  };

  std::unique_ptr<cell[]> cells_;
  alignas(64) std::atomic<uint64_t> enqueue_{0};
  alignas(64) std::atomic<uint64_t> dequeue_{0};
};

}  // namespace vc
