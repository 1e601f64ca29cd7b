// A serial executor (a strand) on the thread pool. The front end's sets, resets and methods go
// on a single-producer ring; engine threads put ordered work on the sequential queue. A step
// runs every queued set and then one sequential task.
#pragma once

#include <algorithm>
#include <atomic>
#include <cstdint>
#include <memory>

#include "runtime/orderedMpscQueue.h"
#include "runtime/runLogged.h"
#include "runtime/taskEntry.h"

namespace vc {

class asyncObject;
class vothreadPool;

// How a failing sequential task is logged; a task that runs several packets' work one after
// another logs each failing part the same way, under the name that part's own task would have.
inline constexpr failureTexts seqTaskFailure{"procesSeqQueue {} {}", "processSeqSetQueue {}", "TryProcess"};

class syncTask {
 public:
  static constexpr std::size_t ringSlots = 1025;  // 1024 usable

  explicit syncTask(vothreadPool* pool);
  syncTask(const syncTask&) = delete;
  syncTask& operator=(const syncTask&) = delete;
  virtual ~syncTask();

  // The owner is kept alive by the caller until these return; a reference to it is taken only
  // when the executor must be scheduled.
  // Front end's thread (one producer at a time).
  void queuePropertySet(taskEntry&& entry, asyncObject& owner);
  // Any thread. False when the sequential queue refused the task (logged).
  bool queueSeqProcess(taskEntry&& entry, asyncObject& owner);

  void processPropertySetQueue();
  // One processing step; only a pool worker calls it, never two at once for one executor.
  void TryProcess(const std::shared_ptr<asyncObject>& owner);

  // The pool could not take the executor's entry: the item waits for the next one queued, which
  // schedules again.
  void scheduleRefused() noexcept { scheduled_.store(0, std::memory_order_seq_cst); }

  vothreadPool* pool() const noexcept { return pool_; }

  // What a step of this executor is expected to cost, for the pool's wake-up rule: unknown until
  // one has run, then the first step's time, and from there it moves a quarter of the way to each
  // step's time, rising at most to twice what it was (plus stepCostRise). A running mean of the
  // last few steps, not the longest: step times are wall times, and a step stretched by a
  // preempted or shared processor, or the first after a wake-up, must not make the executor's
  // next few bursts wake helpers they do not need, while steps that stay long count in full after
  // a few. Only the worker running a step writes it.
  static constexpr int64_t unknownStepCost = INT64_MAX;
  static constexpr int64_t stepCostRise = 10'000;
  int64_t stepCostNs() const noexcept { return stepCostNs_.load(std::memory_order_relaxed); }
  void stepTook(int64_t ns) noexcept {
    const int64_t was = stepCostNs_.load(std::memory_order_relaxed);
    int64_t next = ns;
    if (was != unknownStepCost) next = was + std::min((ns - was) / 4, was + stepCostRise);
    stepCostNs_.store(next, std::memory_order_relaxed);
  }
  bool idle() const noexcept { return scheduled_.load(std::memory_order_acquire) == 0; }

 private:
  void scheduleIfIdle(asyncObject& owner);
  bool hasWork() const;
  taskEntry* slot(uint64_t i) noexcept { return std::launder(reinterpret_cast<taskEntry*>(ring_ + i * sizeof(taskEntry))); }

  alignas(64) std::atomic<uint64_t> write_{0};
  alignas(64) std::atomic<uint64_t> read_{0};
  alignas(64) unsigned char ring_[ringSlots * sizeof(taskEntry)];
  vothreadPool* pool_;
  std::atomic<int32_t> scheduled_{0};
  std::atomic<int64_t> stepCostNs_{unknownStepCost};
  orderedMpscQueue<taskEntry, 1025> sequential_;
};

// The only way executors are made.
std::shared_ptr<syncTask> makeSyncTask(vothreadPool* pool);

}  // namespace vc
