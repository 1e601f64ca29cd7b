// One client update: a callable run by getUpdates/getRenderUpdates on the front end's thread, and
// the object that must stay alive until it has run.
#pragma once

#include <functional>
#include <memory>

namespace vc {

class asyncObject;

class asTask {
 public:
  asTask() = default;
  asTask(std::function<void()> callable, std::shared_ptr<asyncObject> owner)
      : callable(std::move(callable)), owner(std::move(owner)) {}
  asTask(const asTask&) = default;
  asTask(asTask&&) noexcept = default;
  asTask& operator=(const asTask&) = default;
  asTask& operator=(asTask&&) noexcept = default;
  virtual ~asTask() = default;

  std::function<void()> callable;
  std::shared_ptr<asyncObject> owner;
};

}  // namespace vc
