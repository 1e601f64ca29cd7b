#include "runtime/asyncObject.h"

#include <spdlog/spdlog.h>

#include "runtime/runLogged.h"

namespace vc {

asyncObject::asyncObject(std::shared_ptr<syncTask> executor) : executor_(std::move(executor)) {}

asyncObject::~asyncObject() {
  if (auto cb = Deleted.get(); cb && executor_) clientUpdates::process().post(asTask([cb] { cb(1); }, nullptr));
}

void asyncObject::queueSetItem(taskEntry&& entry) noexcept {
  // The name outlives the entry, which the queue takes over.
  const char* name = entry.name();
  runLogged({"queueSetItem {} {}", "queueSetItem {}", "queuesetitem"}, name, [&] {
    if (!executor_) {
      spdlog::error("queueSetItem null taskgroup {}", name);
      return;
    }
    executor_->queuePropertySet(std::move(entry), *this);
  });
}

void asyncObject::queueSeqItem(taskEntry&& entry) {
  if (!executor_) return;
  // Inside a constructor or destructor there is no owner to keep alive: the task cannot run.
  // Otherwise the caller holds the object for the call, which is all the queue needs.
  if (weak_from_this().expired()) {
    spdlog::error("queueSeqItem without owner {}", entry.name());
    return;
  }
  executor_->queueSeqProcess(std::move(entry), *this);
}

bool asyncObject::postUpdate(std::function<void()> callable) {
  if (!executor_) return false;
  return clientUpdates::process().post(asTask(std::move(callable), weak_from_this().lock()));
}

void asyncObject::Ping(int32_t value) {
  postUpdate([this, value] {
    if (auto cb = Echo.get()) cb(value);
  });
}

}  // namespace vc
