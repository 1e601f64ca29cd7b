#include "runtime/vothreadPool.h"

#include <algorithm>

#include <spdlog/spdlog.h>

#include "platform/cpuRelax.h"
#include "platform/threadPriority.h"
#include "runtime/asyncObject.h"
#include "runtime/logging.h"
#include "runtime/runLogged.h"

namespace vc {

vothreadPool* globalPool = nullptr;

unsigned vothreadPool::workerCount(unsigned hardwareThreads) noexcept {
  return std::clamp(hardwareThreads, 1u, maxWorkers);
}

vothreadPool::vothreadPool(unsigned hardwareThreads) {
  try {
    const unsigned n = workerCount(hardwareThreads);
    maxSpinners_ = static_cast<int>(std::max(1u, n / 2));
    workers_.reserve(n);
    platform::proAudioRealtimeRequested();
    for (unsigned i = 0; i < n; ++i) workers_.emplace_back([this] { worker(); });
  } catch (...) {
    debugDump("vothreadpool", "??");
    stopWorkers();
    throw;
  }
}

vothreadPool::~vothreadPool() { stopWorkers(); }

void vothreadPool::stopWorkers() noexcept {
  stop_.store(true, std::memory_order_seq_cst);
  // Spinners see the flag; each sleeper takes one of these.
  wake_.release(static_cast<std::ptrdiff_t>(workers_.size()));
  for (auto& t : workers_)
    if (t.joinable()) t.join();
  workers_.clear();
}

bool vothreadPool::schedule(std::shared_ptr<asyncObject> object) {
  if (!ready_.push(object)) {
    spdlog::error("failed to queue task");
    return false;
  }
  wakeOne();
  return true;
}

bool vothreadPool::reschedule(std::shared_ptr<asyncObject> object) {
  if (ready_.push(object)) return true;
  spdlog::error("failed to queue task");
  return false;
}

// The counts and the queue are read and changed with sequentially consistent operations: a
// producer publishes its entry and then reads the spinner count, a worker changes a count and then
// looks at the queue, so at least one of the two sees the other and the entry never waits for a
// wake-up nobody sends.
void vothreadPool::wakeOne() {
  if (spinning_.load(std::memory_order_seq_cst) != 0) return;
  if (!takeSleeper()) return;
  spinning_.fetch_add(1, std::memory_order_seq_cst);
  wake_.release();
}

bool vothreadPool::takeSleeper() noexcept {
  int s = sleepers_.load(std::memory_order_seq_cst);
  while (s > 0)
    if (sleepers_.compare_exchange_weak(s, s - 1, std::memory_order_seq_cst)) return true;
  return false;
}

bool vothreadPool::startSpinning() noexcept {
  int s = spinning_.load(std::memory_order_seq_cst);
  while (s < maxSpinners_)
    if (spinning_.compare_exchange_weak(s, s + 1, std::memory_order_seq_cst)) return true;
  return false;
}

bool vothreadPool::spinForWork() const noexcept {
  const auto until = std::chrono::steady_clock::now() + spinTime;
  for (;;) {
    for (int i = 0; i < 64; ++i) {
      if (ready_.ready() || stop_.load(std::memory_order_relaxed)) return true;
      platform::cpuRelax();
    }
    if (std::chrono::steady_clock::now() >= until) return false;
  }
}

// Returns whether the worker now counts as spinning.
bool vothreadPool::park(bool spinning) {
  // Counted as a sleeper before it stops counting as a spinner, so a producer in between never
  // sees neither.
  sleepers_.fetch_add(1, std::memory_order_seq_cst);
  if (spinning) spinning_.fetch_sub(1, std::memory_order_seq_cst);
  // The sleeper count is anonymous: taking one back cancels this worker's sleep. When there is
  // none left to take, a waker has already counted this worker as woken and its token comes.
  if ((ready_.ready() || stop_.load(std::memory_order_seq_cst)) && takeSleeper()) return false;
  wake_.acquire();
  return true;
}

void vothreadPool::runStep(const std::shared_ptr<asyncObject>& object) {
  runLogged({"worker {}", "worker", "worker"}, nullptr, [&] { object->executor()->TryProcess(object); });
}

void vothreadPool::worker() {
  const auto priority = platform::setProAudioPriority();
  bool spinning = false;
  while (!stop_.load(std::memory_order_relaxed)) {
    std::shared_ptr<asyncObject> object;
    if (ready_.pop(object)) {
      if (spinning) {
        spinning = false;
        spinning_.fetch_sub(1, std::memory_order_seq_cst);
      }
      // Entries left behind get one more worker, unless another is already looking.
      if (ready_.ready()) wakeOne();
      runStep(object);
      continue;
    }
    if (spinning || startSpinning()) {
      spinning = true;
      if (spinForWork()) continue;
    }
    spinning = park(spinning);
  }
  platform::revertProAudioPriority(priority);
}

}  // namespace vc
