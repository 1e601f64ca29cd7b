// The pool queues objects, not tasks: an executor that gets work while idle hands one of its
// objects to the ready queue, and a worker runs one step of that object's executor.
//
// Wake-ups: a worker without work polls the queue for a short time before it sleeps, but only
// while work keeps coming (an entry was taken within the last spin window) and only one worker at
// a time; at a radio's pace the next task is milliseconds away and every worker goes straight to
// sleep. Whoever queues an object wakes a sleeping worker only when no worker is looking; a woken
// worker counts as looking until it finds work, and a worker that finds work, leaving entries
// behind and nobody looking, wakes a sleeper for each of them. So a burst of executors made ready
// together costs its producer one wake-up at most, and none while a worker still polls from the
// previous burst, and the burst still runs in parallel.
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

// Who may poll the queue when a worker runs out of work: one worker at a time, and only within a
// window after the last entry any worker took. Times are nanoseconds of one steady clock.
class idleSpin {
 public:
  explicit idleSpin(int64_t windowNs) noexcept : window_(windowNs) {}
  // A worker took an entry at now.
  void taken(int64_t now) noexcept {
    // A store only when the time moved on noticeably: the line is shared by every worker.
    if (now - last_.load(std::memory_order_relaxed) > window_ / 8) last_.store(now, std::memory_order_relaxed);
  }
  // True: the caller is the one poller until it calls stop. False: it sleeps instead.
  bool tryStart(int64_t now) noexcept {
    if (!(now - last_.load(std::memory_order_relaxed) < window_) || polling_.load(std::memory_order_relaxed)) return false;
    return !polling_.exchange(true, std::memory_order_acquire);
  }
  // While true the poller goes on: work was taken within the window.
  bool worthPolling(int64_t now) const noexcept { return now - last_.load(std::memory_order_relaxed) < window_; }
  void stop() noexcept { polling_.store(false, std::memory_order_release); }

 private:
  const int64_t window_;
  alignas(64) std::atomic<int64_t> last_{INT64_MIN / 2};
  alignas(64) std::atomic<bool> polling_{false};
};

class vothreadPool {
 public:
  static constexpr unsigned maxWorkers = 20;
  // How long after the last entry taken a worker without work looks for more before it sleeps.
  static constexpr std::chrono::microseconds spinTime{10};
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
    std::array<std::shared_ptr<asyncObject>, 32> held_;
  };

  // Any thread. The queue grows as needed: false (logged) only when it could not get memory; the
  // caller then takes its executor's schedule back. An entry held by a batch counts as queued.
  bool schedule(std::shared_ptr<asyncObject> object);
  // A worker putting back the executor whose step it is ending: it looks at the queue next
  // itself, so nobody is woken for it.
  bool reschedule(std::shared_ptr<asyncObject> object);
  std::size_t workers() const noexcept { return workers_.size(); }

 private:
  using queue = moodycamel::ConcurrentQueue<std::shared_ptr<asyncObject>>;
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

  bool enqueue(std::shared_ptr<asyncObject>&& object);
  void worker();
  void runStep(const std::shared_ptr<asyncObject>& object);
  static int64_t nowNs() noexcept;
  bool findWork(moodycamel::ConsumerToken& consumer, std::shared_ptr<asyncObject>& object, bool& spinning);
  bool spinForWork(moodycamel::ConsumerToken& consumer, std::shared_ptr<asyncObject>& object);
  bool park(bool spinning);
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
  idleSpin idleSpin_{std::chrono::nanoseconds(spinTime).count()};
  platform::wakeSemaphore wake_;
  std::vector<std::thread> workers_;
};

// Set by init and never freed.
extern vothreadPool* globalPool;

}  // namespace vc
