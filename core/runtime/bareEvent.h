// A client callback held directly by its object. The front end binds on its own thread while
// engine threads read it, so the pointer is atomic.
#pragma once

#include <atomic>

namespace vc {

template <class Fn>
class bareEvent {
 public:
  using callback_type = Fn;

  void bind(Fn cb) noexcept { cb_.store(cb, std::memory_order_release); }
  Fn get() const noexcept { return cb_.load(std::memory_order_acquire); }
  explicit operator bool() const noexcept { return get() != nullptr; }

 private:
  std::atomic<Fn> cb_{nullptr};
};

}  // namespace vc
