// The pool queues objects, not tasks: an executor that gets work while idle hands one of its
// objects to the ready queue, and a worker runs one step of that object's executor.
//
// Wake-ups: a worker without work polls the queue for a short time before it sleeps, but only
// when work came back soon the last time the queue ran dry, and only one worker at a time; at a
// radio's pace the next task is milliseconds away and every worker goes straight to sleep.
// Whoever queues an object wakes a sleeping worker only when no worker is looking; a woken worker
// counts as looking until it finds work. A worker that finds work and leaves entries behind
// with nobody looking wakes helpers by the work in sight, not by the entries: each executor's steps
// are timed, and the queued entries' expected costs are summed, so the burst gets one worker for
// every burstBudget of it. A radio's chunk for eight channels, a few hundred microseconds in all,
// then runs on the one worker its producer woke, instead of costing eight wake-ups (each dearer
// than a channel's step on a virtual machine) for a chunk that is due 10 ms later anyway. An
// executor not yet timed, or one whose steps run long, counts as a whole budget, so it gets a
// worker of its own as before and never holds up the rest of its burst. By the same measure a
// worker that queues work from inside a step (a radio's packet task handing chunks to its
// channels) wakes nobody while that work and its own step fit one budget: it takes the work itself
// when the step ends.
#pragma once

#include <array>
#include <atomic>
#include <chrono>
#include <cstdint>
#include <memory>
#include <thread>
#include <vector>

#include <concurrentqueue/concurrentqueue.h>

#include "platform/wakeSemaphore.h"

namespace vc {

class asyncObject;

// Who may poll the queue when a worker runs out of work, and for how long: one worker at a time,
// for at most a window, and only when the last time the queue ran dry the next entry was taken
// within a window. At a radio's pace the next chunk is milliseconds away and nobody polls; a
// stream of work with short gaps is polled through without a wake-up per gap. A lone entry after a
// quiet time opens no poll either: the worker that took it may have been woken onto the processor
// of the thread that queued it (a virtual machine's scheduler packs threads onto few processors),
// and polling there only keeps that thread off its processor. Times are nanoseconds of one steady
// clock.
class idleSpin {
 public:
  explicit idleSpin(int64_t windowNs) noexcept : window_(windowNs) {}
  // A worker found the queue empty at now.
  void dry(int64_t now) noexcept {
    if (dryAt_.load(std::memory_order_relaxed) == notDry) dryAt_.store(now, std::memory_order_relaxed);
  }
  // A worker took an entry at now. Stores only when something changes: the lines are shared by
  // every worker, and a worker taking one entry after another changes nothing.
  void taken(int64_t now) noexcept {
    const int64_t since = dryAt_.load(std::memory_order_relaxed);
    if (since == notDry) return;
    dryAt_.store(notDry, std::memory_order_relaxed);
    const bool soon = now - since < window_;
    if (soon != cameBackSoon_.load(std::memory_order_relaxed)) cameBackSoon_.store(soon, std::memory_order_relaxed);
  }
  // True: the caller is the one poller until it calls stop. False: it sleeps instead.
  bool tryStart() noexcept {
    if (!cameBackSoon_.load(std::memory_order_relaxed) || polling_.load(std::memory_order_relaxed)) return false;
    return !polling_.exchange(true, std::memory_order_acquire);
  }
  // While true the poller that started at start goes on.
  bool worthPolling(int64_t start, int64_t now) const noexcept { return now - start < window_; }
  void stop() noexcept { polling_.store(false, std::memory_order_release); }

 private:
  static constexpr int64_t notDry = INT64_MIN;
  const int64_t window_;
  alignas(64) std::atomic<int64_t> dryAt_{notDry};
  std::atomic<bool> cameBackSoon_{false};
  alignas(64) std::atomic<bool> polling_{false};
};

// How many sleeping workers a worker that took an entry of the given expected cost wakes for the
// entries it left behind, whose expected costs add up to queuedCost: one for every budget of the
// whole beyond the first, and never more than there are entries left. Costs are nanoseconds, each
// entry's at most a budget.
std::size_t helpersForBurst(int64_t ownCost, int64_t queuedCost, std::size_t left, int64_t budget) noexcept;

class vothreadPool {
 public:
  static constexpr unsigned maxWorkers = 20;
  // How long a worker that ran out of work looks for more before it sleeps, when the last time the
  // queue ran dry work came back within as long.
  static constexpr std::chrono::microseconds spinTime{50};
  // How much expected work a burst's entries may wait behind on one worker before another is woken
  // for them: a twentieth of a radio's 10 ms chunk.
  static constexpr std::chrono::microseconds burstBudget{500};
  // min(hardware threads, 20); a machine that reports 0 gets one worker.
  static unsigned workerCount(unsigned hardwareThreads) noexcept;

  explicit vothreadPool(unsigned hardwareThreads);
  vothreadPool(const vothreadPool&) = delete;
  vothreadPool& operator=(const vothreadPool&) = delete;
  // Only a failed construction ever ends the workers; a running pool lives until the process ends.
  ~vothreadPool();

  // Executors a thread schedules while one of these lives on it go to the queue together when it
  // ends: one publication and at most one wake-up for a burst, and no worker starts on the first
  // while the thread still posts to the others. Only the outermost one on a thread holds entries.
  // A queued executor with the cost it was queued at, which is what its taker takes off the sum.
  struct readyEntry {
    std::shared_ptr<asyncObject> object;
    int64_t cost = 0;
  };

  class scheduleBatch {
   public:
    explicit scheduleBatch(vothreadPool* pool) noexcept;
    scheduleBatch(const scheduleBatch&) = delete;
    scheduleBatch& operator=(const scheduleBatch&) = delete;
    ~scheduleBatch();

   private:
    friend class vothreadPool;
    void hold(std::shared_ptr<asyncObject>& object);
    void flush() noexcept;

    vothreadPool* pool_;
    std::size_t count_ = 0;
    std::array<readyEntry, 32> held_;
  };

  // Any thread. The queue grows as needed: false (logged) only when it could not get memory; the
  // caller then takes its executor's schedule back. An entry held by a batch counts as queued.
  bool schedule(std::shared_ptr<asyncObject> object);
  // A worker putting back the executor whose step it is ending: it looks at the queue next
  // itself, so nobody is woken for it.
  bool reschedule(std::shared_ptr<asyncObject> object);
  std::size_t workers() const noexcept { return workers_.size(); }

 private:
  using queue = moodycamel::ConcurrentQueue<readyEntry>;
  // A worker's own sub-queue for what it schedules, and its place among the consumers.
  struct workerTokens {
    explicit workerTokens(vothreadPool& pool) : owner(&pool), producer(pool.ready_), consumer(pool.ready_) {}
    vothreadPool* owner;
    moodycamel::ProducerToken producer;
    moodycamel::ConsumerToken consumer;
  };

  // Set on a worker thread for the life of its loop: what it schedules goes on its own sub-queue.
  static thread_local workerTokens* currentTokens_;
  static thread_local scheduleBatch* currentBatch_;
  // The expected cost of the step a worker runs; -1 outside steps.
  static thread_local int64_t currentStepCost_;

  static int64_t budgetNs() noexcept { return std::chrono::nanoseconds(burstBudget).count(); }
  // The executor's expected step cost as the queue counts it: at most a budget.
  static int64_t queuedCostOf(const asyncObject& object) noexcept;
  bool enqueue(readyEntry&& entry);
  void noteProducerProcessor() noexcept;
  bool onProducerProcessor() const noexcept;
  void worker();
  void runStep(const readyEntry& entry, int64_t started);
  static int64_t nowNs() noexcept;
  bool findWork(moodycamel::ConsumerToken& consumer, readyEntry& entry, bool& spinning);
  bool spinForWork(moodycamel::ConsumerToken& consumer, readyEntry& entry, int64_t start);
  bool park(bool spinning);
  void wakeFor();
  void wakeOne();
  void wakeMore(std::size_t entries);
  bool takeSleeper() noexcept;
  void stopWorkers() noexcept;

  queue ready_;
  std::atomic<bool> stop_{false};
  // Workers looking for work (the poller, and woken ones on their way); and workers that sleep or
  // are about to.
  alignas(64) std::atomic<int> spinning_{0};
  alignas(64) std::atomic<int> sleepers_{0};
  // The processor the last entry was queued from, by a thread other than the worker putting its
  // own executor back: a worker that finds itself there does not poll, since a scheduler that
  // packs threads onto few processors may have put it on the queuing thread's processor, where
  // polling only keeps that thread from queuing more.
  alignas(64) std::atomic<int> producerProcessor_{-1};
  // The expected costs of the entries queued and not yet taken; may dip below 0 for a moment.
  alignas(64) std::atomic<int64_t> queuedCost_{0};
  idleSpin idleSpin_{std::chrono::nanoseconds(spinTime).count()};
  platform::wakeSemaphore wake_;
  std::vector<std::thread> workers_;
};

// Set by init and never freed.
extern vothreadPool* globalPool;

}  // namespace vc
