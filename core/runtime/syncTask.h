// A serial executor (a strand) on the thread pool. The front end's sets, resets and methods go
// on a single-producer ring; engine threads put ordered work on the sequential queue. A step
// runs every queued set and then one sequential task.
#pragma once

#include <atomic>
#include <cstdint>
#include <memory>

#include "runtime/orderedMpscQueue.h"
#include "runtime/taskEntry.h"

namespace vc {

class asyncObject;
class vothreadPool;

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
  // one has run. It rises at once with a longer step and falls slowly with shorter ones, so an
  // executor that once blocked counts as long for a while. Only the worker running a step writes it.
  static constexpr int64_t unknownStepCost = INT64_MAX;
  int64_t stepCostNs() const noexcept { return stepCostNs_.load(std::memory_order_relaxed); }
  void stepTook(int64_t ns) noexcept {
    const int64_t was = stepCostNs_.load(std::memory_order_relaxed);
    stepCostNs_.store(was == unknownStepCost || ns >= was ? ns : was - (was - ns) / 8, std::memory_order_relaxed);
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
