#include "runtime/asyncObject.h"

#include <exception>

#include <spdlog/spdlog.h>

#include "runtime/logging.h"

namespace vc {

asyncObject::asyncObject(std::shared_ptr<syncTask> executor) : executor_(std::move(executor)) {}

asyncObject::~asyncObject() {
  if (auto cb = Deleted.get(); cb && executor_) executor_->queueUpdate(asTask([cb] { cb(1); }, nullptr));
}

void asyncObject::queueSetItem(taskEntry&& entry) noexcept {
  try {
    if (!executor_) {
      spdlog::error("queueSetItem null taskgroup {}", entry.name());
      return;
    }
    executor_->queuePropertySet(std::move(entry), *this);
  } catch (const std::exception& e) {
    try {
      spdlog::error("queueSetItem {} {}", e.what(), entry.name());
    } catch (...) {
    }
  } catch (...) {
    debugDump("queuesetitem", entry.name());
    try {
      spdlog::error("queueSetItem {}", entry.name());
    } catch (...) {
    }
  }
}

void asyncObject::queueSeqItem(taskEntry&& entry) {
  if (!executor_) return;
  // Inside a constructor or destructor there is no owner to keep alive: the task cannot run.
  auto self = weak_from_this().lock();
  if (!self) {
    spdlog::error("queueSeqItem without owner {}", entry.name());
    return;
  }
  executor_->queueSeqProcess(std::move(entry), self);
}

bool asyncObject::postUpdate(std::function<void()> callable) {
  if (!executor_) return false;
  return executor_->queueUpdate(asTask(std::move(callable), weak_from_this().lock()));
}

bool asyncObject::postRenderUpdate(std::function<void()> callable) {
  if (!executor_) return false;
  return executor_->queueRenderUpdate(asTask(std::move(callable), weak_from_this().lock()));
}

void asyncObject::Ping(int32_t value) {
  postUpdate([this, value] {
    if (auto cb = Echo.get()) cb(value);
  });
}

}  // namespace vc
