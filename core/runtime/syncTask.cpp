#include "runtime/syncTask.h"

#include <spdlog/spdlog.h>

#include "runtime/asyncObject.h"
#include "runtime/runLogged.h"
#include "runtime/vothreadPool.h"

namespace vc {

syncTask::syncTask(vothreadPool* pool) : pool_(pool) {}

syncTask::~syncTask() {
  uint64_t rd = read_.load(std::memory_order_relaxed);
  const uint64_t wr = write_.load(std::memory_order_acquire);
  while (rd != wr) {
    slot(rd)->~taskEntry();
    rd = rd + 1 == ringSlots ? 0 : rd + 1;
  }
}

std::shared_ptr<syncTask> makeSyncTask(vothreadPool* pool) { return std::make_shared<syncTask>(pool); }

void syncTask::scheduleIfIdle(asyncObject& owner) {
  // The item is published before the exchange; see TryProcess for the other half. Nothing runs
  // the item until this schedules the executor, and the caller keeps the owner alive for the
  // call, so a reference is taken only here, when the pool needs one.
  if (scheduled_.exchange(1, std::memory_order_seq_cst) == 0) {
    auto self = owner.weak_from_this().lock();
    if (!pool_ || !self || !pool_->schedule(std::move(self))) scheduleRefused();
  }
}

void syncTask::queuePropertySet(taskEntry&& entry, asyncObject& owner) {
  const uint64_t w = write_.load(std::memory_order_relaxed);
  const uint64_t next = w + 1 == ringSlots ? 0 : w + 1;
  if (next == read_.load(std::memory_order_acquire)) {
    spdlog::error("Can't queue property set");
    return;
  }
  ::new (static_cast<void*>(slot(w))) taskEntry(std::move(entry));
  write_.store(next, std::memory_order_release);
  scheduleIfIdle(owner);
}

bool syncTask::queueSeqProcess(taskEntry&& entry, asyncObject& owner) {
  if (!sequential_.push(std::move(entry))) {
    spdlog::error("Can't queue seq process");
    return false;
  }
  scheduleIfIdle(owner);
  return true;
}

void syncTask::processPropertySetQueue() {
  for (;;) {
    const uint64_t rd = read_.load(std::memory_order_relaxed);
    if (rd == write_.load(std::memory_order_acquire)) return;
    taskEntry task(std::move(*slot(rd)));
    slot(rd)->~taskEntry();
    // Advanced before the task runs: the task may queue further sets on this executor.
    read_.store(rd + 1 == ringSlots ? 0 : rd + 1, std::memory_order_release);
    runLogged({"processPropertySetQueue {} {}", "processPropertySetQueue {}", "processPropertySetQueue"}, task.name(),
              task);
  }
}

bool syncTask::hasWork() const {
  return !sequential_.empty() || read_.load(std::memory_order_relaxed) != write_.load(std::memory_order_acquire);
}

void syncTask::TryProcess(const std::shared_ptr<asyncObject>& owner) {
  processPropertySetQueue();
  {
    taskEntry task;
    if (sequential_.pop(task)) runLogged(seqTaskFailure, task.name(), task);
  }
  // Clear, then look: a producer that saw the flag set published its item before our clear,
  // so the look below finds it; one that sees it clear schedules the executor itself.
  scheduled_.exchange(0, std::memory_order_seq_cst);
  if (hasWork() && scheduled_.exchange(1, std::memory_order_seq_cst) == 0 && !pool_->reschedule(owner))
    scheduleRefused();
}

}  // namespace vc
