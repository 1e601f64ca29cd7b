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

// Six blocks of 32 entries to start with; the queue grows by blocks and reuses them.
vothreadPool::vothreadPool(unsigned hardwareThreads) : ready_(6 * 32) {
  try {
    const unsigned n = workerCount(hardwareThreads);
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

thread_local vothreadPool::workerTokens* vothreadPool::currentTokens_ = nullptr;
thread_local vothreadPool::scheduleBatch* vothreadPool::currentBatch_ = nullptr;
thread_local int64_t vothreadPool::currentStepCost_ = -1;

vothreadPool::scheduleBatch::scheduleBatch(vothreadPool* pool) noexcept : pool_(currentBatch_ ? nullptr : pool) {
  if (pool_) currentBatch_ = this;
}

vothreadPool::scheduleBatch::~scheduleBatch() {
  if (!pool_) return;
  currentBatch_ = nullptr;
  flush();
}

void vothreadPool::scheduleBatch::hold(std::shared_ptr<asyncObject>& object) {
  if (count_ == held_.size()) flush();
  const int64_t cost = queuedCostOf(*object);
  held_[count_++] = readyEntry{std::move(object), cost};
}

void vothreadPool::scheduleBatch::flush() noexcept {
  if (count_ == 0) return;
  const auto first = std::make_move_iterator(held_.begin());
  int64_t cost = 0;
  for (std::size_t i = 0; i < count_; ++i) cost += held_[i].cost;
  // Counted before the entries can be taken, so that no taker takes off what is not yet counted.
  pool_->queuedCost_.fetch_add(cost, std::memory_order_relaxed);
  pool_->noteProducerProcessor();
  workerTokens* own = currentTokens_;
  const bool queued = own && own->owner == pool_ && own->producer.valid()
                          ? pool_->ready_.enqueue_bulk(own->producer, first, count_)
                          : pool_->ready_.enqueue_bulk(first, count_);
  if (!queued) {
    pool_->queuedCost_.fetch_sub(cost, std::memory_order_relaxed);
    for (std::size_t i = 0; i < count_; ++i)
      if (held_[i].object && !pool_->enqueue(std::move(held_[i]))) {
        spdlog::error("failed to queue task");
        held_[i].object->executor()->scheduleRefused();
      }
  }
  for (std::size_t i = 0; i < count_; ++i) held_[i].object.reset();
  count_ = 0;
  pool_->wakeFor();
}

std::size_t helpersForBurst(int64_t ownCost, int64_t queuedCost, std::size_t left, int64_t budget) noexcept {
  if (left == 0 || budget <= 0) return left;
  const int64_t work = std::max<int64_t>(ownCost, 0) + std::max<int64_t>(queuedCost, 0);
  const int64_t workers = (work + budget - 1) / budget;
  return std::min(left, static_cast<std::size_t>(std::max<int64_t>(workers - 1, 0)));
}

// A store only when the processor changed: the line is shared with every producer and poller.
void vothreadPool::noteProducerProcessor() noexcept {
  const int here = platform::currentProcessor();
  if (producerProcessor_.load(std::memory_order_relaxed) != here) producerProcessor_.store(here, std::memory_order_relaxed);
}

bool vothreadPool::onProducerProcessor() const noexcept {
  const int here = platform::currentProcessor();
  return here >= 0 && here == producerProcessor_.load(std::memory_order_relaxed);
}

int64_t vothreadPool::queuedCostOf(const asyncObject& object) noexcept {
  return std::min(object.executor()->stepCostNs(), budgetNs());
}

bool vothreadPool::enqueue(readyEntry&& entry) {
  // A failed enqueue leaves the entry with the caller, so its cost is still at hand to take back.
  const int64_t cost = entry.cost;
  queuedCost_.fetch_add(cost, std::memory_order_relaxed);
  workerTokens* own = currentTokens_;
  const bool queued = own && own->owner == this && own->producer.valid() ? ready_.enqueue(own->producer, std::move(entry))
                                                                         : ready_.enqueue(std::move(entry));
  if (!queued) queuedCost_.fetch_sub(cost, std::memory_order_relaxed);
  return queued;
}

bool vothreadPool::schedule(std::shared_ptr<asyncObject> object) {
  if (currentBatch_ && currentBatch_->pool_ == this) {
    currentBatch_->hold(object);
    return true;
  }
  const int64_t cost = queuedCostOf(*object);
  noteProducerProcessor();
  if (!enqueue(readyEntry{std::move(object), cost})) {
    spdlog::error("failed to queue task");
    return false;
  }
  wakeFor();
  return true;
}

bool vothreadPool::reschedule(std::shared_ptr<asyncObject> object) {
  const int64_t cost = queuedCostOf(*object);
  if (enqueue(readyEntry{std::move(object), cost})) return true;
  spdlog::error("failed to queue task");
  return false;
}

// A worker scheduling from inside a step looks at the queue itself when its step ends: it wakes
// nobody while what it leaves queued, with what is left of its own step, fits one budget.
void vothreadPool::wakeFor() {
  if (const workerTokens* own = currentTokens_; own && own->owner == this && currentStepCost_ >= 0) {
    const std::size_t left = ready_.size_approx();
    if (left == 0 ||
        helpersForBurst(currentStepCost_, queuedCost_.load(std::memory_order_relaxed), left, budgetNs()) == 0)
      return;
  }
  wakeOne();
}

// The queue publishes with release stores and is read with relaxed and acquire loads, so a plain
// look at a count right after publishing could miss a worker's change made at the same time while
// that worker missed the entry. Both sides meet on the counts with read-modify-writes instead: a
// producer publishes its entry and then reads the spinner count and the sleeper count by
// read-modify-writes; a worker changes those counts by read-modify-writes before it looks at the
// queue. The read-modify-writes of one count are totally ordered and each reads the one before, so
// either the producer's comes first and the worker's, reading from it, sees the entry, or the
// worker's comes first and the producer sees the changed count. The entry never waits for a
// wake-up nobody sends.
void vothreadPool::wakeOne() {
  if (spinning_.fetch_add(0, std::memory_order_seq_cst) == 0) wakeMore(1);
}

// Each sleeper taken counts as spinning from here on, so that nobody else wakes one for the same
// entry; a woken worker that finds nothing left spins and sleeps again.
void vothreadPool::wakeMore(std::size_t entries) {
  std::ptrdiff_t woken = 0;
  for (; entries > 0 && takeSleeper(); --entries) {
    spinning_.fetch_add(1, std::memory_order_seq_cst);
    ++woken;
  }
  wake_.release(woken);
}

bool vothreadPool::takeSleeper() noexcept {
  int s = sleepers_.fetch_add(0, std::memory_order_seq_cst);
  while (s > 0)
    if (sleepers_.compare_exchange_weak(s, s - 1, std::memory_order_seq_cst)) return true;
  return false;
}

int64_t vothreadPool::nowNs() noexcept {
  return std::chrono::duration_cast<std::chrono::nanoseconds>(std::chrono::steady_clock::now().time_since_epoch()).count();
}

// True with an entry taken; false when none came within the window from start or the pool stops.
bool vothreadPool::spinForWork(moodycamel::ConsumerToken& consumer, readyEntry& entry, int64_t start) {
  for (;;) {
    for (int i = 0; i < 16; ++i) {
      if (ready_.try_dequeue(consumer, entry)) return true;
      if (stop_.load(std::memory_order_relaxed)) return false;
      platform::cpuRelax();
    }
    if (!idleSpin_.worthPolling(start, nowNs()) || onProducerProcessor()) return false;
  }
}

// Takes an entry at once or, as the one poller while work keeps coming back soon, within the spin
// window.
bool vothreadPool::findWork(moodycamel::ConsumerToken& consumer, readyEntry& entry, bool& spinning) {
  if (ready_.try_dequeue(consumer, entry)) return true;
  const int64_t now = nowNs();
  idleSpin_.dry(now);
  if (onProducerProcessor() || !idleSpin_.tryStart()) return false;
  // Counted as looking before the poll, so producers meanwhile leave the sleepers alone.
  if (!spinning) spinning_.fetch_add(1, std::memory_order_seq_cst);
  spinning = true;
  const bool found = spinForWork(consumer, entry, now);
  idleSpin_.stop();
  return found;
}

// Returns whether the worker now counts as spinning.
bool vothreadPool::park(bool spinning) {
  // Counted as a sleeper before it stops counting as a spinner, so a producer in between never
  // sees neither.
  sleepers_.fetch_add(1, std::memory_order_seq_cst);
  if (spinning) spinning_.fetch_sub(1, std::memory_order_seq_cst);
  // The sleeper count is anonymous: taking one back cancels this worker's sleep. When there is
  // none left to take, a waker has already counted this worker as woken and its token comes.
  // The size counts every entry nobody has claimed yet; taking one may still fail for a moment
  // while another consumer backs out of a race for it, so a worker sent back here just looks again.
  if ((ready_.size_approx() != 0 || stop_.load(std::memory_order_relaxed)) && takeSleeper()) return false;
  wake_.acquire();
  return true;
}

void vothreadPool::runStep(const readyEntry& entry, int64_t started) {
  syncTask& executor = *entry.object->executor();
  runLogged({"worker {}", "worker", "worker"}, nullptr, [&] { executor.TryProcess(entry.object); });
  // Timed after the step put its executor back, if it did: the cost that entry was queued at is
  // the one before, and the sum stays exact because the taker takes off the entry's own.
  executor.stepTook(nowNs() - started);
}

void vothreadPool::worker() {
  const auto priority = platform::setProAudioPriority();
  workerTokens tokens(*this);
  currentTokens_ = &tokens;
  bool spinning = false;
  while (!stop_.load(std::memory_order_relaxed)) {
    readyEntry entry;
    if (!findWork(tokens.consumer, entry, spinning)) {
      spinning = park(spinning);
      continue;
    }
    if (spinning) {
      spinning = false;
      spinning_.fetch_sub(1, std::memory_order_seq_cst);
    }
    const int64_t now = nowNs();
    idleSpin_.taken(now);
    const int64_t queued = queuedCost_.fetch_sub(entry.cost, std::memory_order_relaxed) - entry.cost;
    // Entries left behind get helpers by the work in sight, as far as sleepers go, unless another
    // worker is already looking: a burst's producer paid for one wake-up, and a burst too long for
    // one worker still starts in parallel. The counts are read first: they are two lines, the size
    // is a look at every producer's sub-queue.
    if (sleepers_.load(std::memory_order_relaxed) > 0 && spinning_.load(std::memory_order_relaxed) == 0)
      if (const std::size_t left = ready_.size_approx(); left != 0)
        if (const std::size_t helpers = helpersForBurst(entry.cost, queued, left, budgetNs()); helpers != 0)
          wakeMore(helpers);
    currentStepCost_ = entry.cost;
    runStep(entry, now);
    currentStepCost_ = -1;
  }
  currentTokens_ = nullptr;
  platform::revertProAudioPriority(priority);
}

}  // namespace vc
