// The pool queues objects, not tasks: an executor that gets work while idle hands one of its
// objects to the ready queue, and a worker runs one step of that object's executor.
#pragma once

#include <atomic>
#include <memory>
#include <thread>
#include <vector>

#include <concurrentqueue/blockingconcurrentqueue.h>

namespace vc {

class asyncObject;

struct VestaConcurrentQueueDefaultTraits : moodycamel::ConcurrentQueueDefaultTraits {
  static const int MAX_SEMA_SPINS = 1000;
};

class vothreadPool {
 public:
  static constexpr unsigned maxWorkers = 20;
  // min(hardware threads, 20); a machine that reports 0 gets one worker.
  static unsigned workerCount(unsigned hardwareThreads) noexcept;

  explicit vothreadPool(unsigned hardwareThreads);
  vothreadPool(const vothreadPool&) = delete;
  vothreadPool& operator=(const vothreadPool&) = delete;
  // Only a failed construction ever ends the workers; a running pool lives until the process ends.
  ~vothreadPool();

  void schedule(std::shared_ptr<asyncObject> object);
  std::size_t workers() const noexcept { return workers_.size(); }

 private:
  void worker();
  void stopWorkers() noexcept;

  std::atomic<bool> stop_{false};
  std::vector<std::thread> workers_;
  moodycamel::BlockingConcurrentQueue<std::shared_ptr<asyncObject>, VestaConcurrentQueueDefaultTraits> ready_;
};

// Set by init and never freed.
extern vothreadPool* globalPool;

}  // namespace vc
