// Base of every object the library exposes: shared ownership with a weak self-reference, a
// shared reference to its executor, and the Deleted and Echo notices.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>

#include "runtime/bareEvent.h"
#include "runtime/clientUpdates.h"
#include "runtime/syncTask.h"
#include "runtime/taskEntry.h"

namespace vc {

class asyncObject : public std::enable_shared_from_this<asyncObject> {
 public:
  explicit asyncObject(std::shared_ptr<syncTask> executor);
  asyncObject(const asyncObject&) = delete;
  asyncObject& operator=(const asyncObject&) = delete;
  virtual ~asyncObject();

  bareEvent<void (*)(int32_t)> Deleted;
  bareEvent<void (*)(int32_t)> Echo;

  const std::shared_ptr<syncTask>& executor() const noexcept { return executor_; }

  // A set, reset or method task of an export, on the property-set ring.
  void queueSetItem(taskEntry&& entry) noexcept;
  // Ordered internal work on the sequential queue; any thread.
  void queueSeqItem(taskEntry&& entry);
  template <class F>
  void queueSeqItem(const char* name, F&& f) {
    queueSeqItem(taskEntry(std::forward<F>(f), name));
  }

  bool postUpdate(std::function<void()> callable);

  // Body of "asyncObject.Ping()".
  void Ping(int32_t value);

 private:
  std::shared_ptr<syncTask> executor_;
};

}  // namespace vc
