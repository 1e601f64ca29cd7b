// A serial executor (a strand) on the thread pool. The front end's sets, resets and methods go
// on a single-producer ring; engine threads put ordered work on the sequential queue. A step
// runs every queued set and then one sequential task.
#pragma once

#include <atomic>
#include <cstdint>
#include <memory>

#include "runtime/asTask.h"
#include "runtime/orderedMpscQueue.h"
#include "runtime/taskEntry.h"

namespace vc {

class asyncObject;
class vothreadPool;

using collectionCallback = void (*)(uint64_t change, uint64_t index, void* item);

class syncTask {
 public:
  static constexpr std::size_t ringSlots = 1025;  // 1024 usable

  explicit syncTask(vothreadPool* pool);
  syncTask(const syncTask&) = delete;
  syncTask& operator=(const syncTask&) = delete;
  virtual ~syncTask();

  // Front end's thread (one producer at a time). The owner is kept alive by the caller's handle
  // until this returns; a reference to it is taken only when the executor must be scheduled.
  void queuePropertySet(taskEntry&& entry, asyncObject& owner);
  // Any thread. False when the sequential queue refused the task (logged).
  bool queueSeqProcess(taskEntry&& entry, const std::shared_ptr<asyncObject>& owner);

  void processPropertySetQueue();
  // One processing step; only a pool worker calls it, never two at once for one executor.
  void TryProcess(const std::shared_ptr<asyncObject>& owner);

  bool queueUpdate(asTask&& task);
  bool queueRenderUpdate(asTask&& task);

  // Client notifications; each queues one update owned by the notifying object.
  template <class T>
  void SendTEvent(void (*cb)(T), T value, std::shared_ptr<asyncObject> owner) {
    if (!cb) return;
    queueUpdate(asTask([cb, value] { cb(value); }, std::move(owner)));
  }
  template <class X>
  void SendTEvent(collectionCallback cb, uint64_t change, uint64_t index, std::shared_ptr<X> item,
                  std::shared_ptr<asyncObject> owner) {
    if (!cb) return;
    // The handle is made when the update runs, so a dropped update leaks no handle.
    queueUpdate(asTask(
        [cb, change, index, item = std::shared_ptr<asyncObject>(std::move(item))]() mutable {
          cb(change, index, makeClientHandle(std::move(item)));
        },
        std::move(owner)));
  }
  template <class X>
  void SendTOEvent(void (*cb)(void*), std::shared_ptr<X> ref, std::shared_ptr<asyncObject> owner) {
    if (!cb) return;
    queueUpdate(asTask(
        [cb, ref = std::shared_ptr<asyncObject>(std::move(ref))]() mutable { cb(makeClientHandle(std::move(ref))); },
        std::move(owner)));
  }

  vothreadPool* pool() const noexcept { return pool_; }
  bool idle() const noexcept { return scheduled_.load(std::memory_order_acquire) == 0; }

 private:
  static void* makeClientHandle(std::shared_ptr<asyncObject> obj);
  void scheduleIfIdle(asyncObject& owner);
  bool hasWork() const;
  taskEntry* slot(uint64_t i) noexcept { return std::launder(reinterpret_cast<taskEntry*>(ring_ + i * sizeof(taskEntry))); }

  alignas(64) std::atomic<uint64_t> write_{0};
  alignas(64) std::atomic<uint64_t> read_{0};
  alignas(64) unsigned char ring_[ringSlots * sizeof(taskEntry)];
  vothreadPool* pool_;
  std::atomic<int32_t> scheduled_{0};
  orderedMpscQueue<taskEntry, 1025> sequential_;
};

// The only way executors are made.
std::shared_ptr<syncTask> makeSyncTask(vothreadPool* pool);

}  // namespace vc
