#include "runtime/vothreadPool.h"

#include <algorithm>

#include <spdlog/spdlog.h>

#include "platform/threadPriority.h"
#include "runtime/asyncObject.h"
#include "runtime/logging.h"
#include "runtime/runLogged.h"

namespace vc {

vothreadPool* globalPool = nullptr;

unsigned vothreadPool::workerCount(unsigned hardwareThreads) noexcept {
  return std::clamp(hardwareThreads, 1u, maxWorkers);
}

vothreadPool::vothreadPool(unsigned hardwareThreads) : ready_(6 * 32) {
  try {
    const unsigned n = workerCount(hardwareThreads);
    workers_.reserve(n);
    for (unsigned i = 0; i < n; ++i) workers_.emplace_back([this] { worker(); });
  } catch (...) {
    debugDump("vothreadpool", "??");
    stopWorkers();
    throw;
  }
}

vothreadPool::~vothreadPool() { stopWorkers(); }

void vothreadPool::stopWorkers() noexcept {
  stop_.store(true);
  // Each empty entry wakes one worker, which then finds the stop flag.
  for (size_t i = 0; i < workers_.size(); ++i) ready_.enqueue(nullptr);
  for (auto& t : workers_)
    if (t.joinable()) t.join();
  workers_.clear();
}

void vothreadPool::schedule(std::shared_ptr<asyncObject> object) {
  if (!ready_.enqueue(std::move(object))) spdlog::error("failed to queue task");
}

void vothreadPool::worker() {
  const auto priority = platform::setProAudioPriority();
  while (!stop_.load(std::memory_order_relaxed)) {
    std::shared_ptr<asyncObject> object;
    ready_.wait_dequeue(object);
    if (!object) continue;
    runLogged({"worker {}", "worker", "worker"}, nullptr, [&] { object->executor()->TryProcess(object); });
  }
  platform::revertProAudioPriority(priority);
}

}  // namespace vc
