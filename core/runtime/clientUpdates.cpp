#include "runtime/clientUpdates.h"

#include <spdlog/spdlog.h>

#include "runtime/apiHandle.h"
#include "runtime/asyncObject.h"
#include "runtime/runLogged.h"

namespace vc {

namespace {

template <class Queue>
void drain(Queue& queue, std::atomic_flag& running, const failureTexts& texts) {
  if (running.test_and_set(std::memory_order_acquire)) return;
  {
    // The local task is replaced at each pop, which releases the previous update's owner; an
    // object whose last reference that was dies here and its Deleted notice runs in this call.
    // A call takes at most what the queue can hold, so producers that keep pace with the drain
    // (a channel streaming IQ into a slow, instrumented front end) cannot keep it from returning.
    asTask task;
    for (std::size_t n = 0; n < Queue::maxItems && queue.pop(task); ++n) runLogged(texts, nullptr, task.callable);
  }
  running.clear(std::memory_order_release);
}

}  // namespace

clientUpdates& clientUpdates::process() {
  // Never destroyed: engine threads may still post while the process exits.
  static auto* queues = new clientUpdates;
  return *queues;
}

bool clientUpdates::post(asTask&& task, dropLog log) {
  if (updates_.push(std::move(task))) return true;
  dropped_.fetch_add(1, std::memory_order_relaxed);
  if (log == dropLog::each) spdlog::error("Can't queue property");
  return false;
}

bool clientUpdates::postRender(asTask&& task) {
  if (renderUpdates_.push(std::move(task))) return true;
  droppedRender_.fetch_add(1, std::memory_order_relaxed);
  return false;
}

void clientUpdates::run() { drain(updates_, running_, {"getUpdates {}", "getUpdates"}); }

void clientUpdates::runRender() { drain(renderUpdates_, runningRender_, {"getRenderUpdates {}", "getRenderUpdates"}); }

void* clientUpdates::mintHandle(std::shared_ptr<asyncObject> object) { return newHandle(std::move(object)); }

}  // namespace vc
