// Events without a stored value: a client callback and its owner.
#pragma once

#include <atomic>
#include <cstdint>
#include <string>

#include "runtime/asyncObject.h"

namespace vc {

// Event over a scalar: raising it queues the call through the owner.
template <class T>
class asyncEvent {
 public:
  using callback_type = void (*)(T);

  void bind(callback_type cb, asyncObject* owner) {
    owner_.store(owner, std::memory_order_release);
    cb_.store(cb, std::memory_order_release);
  }
  void send(T value) {
    if (auto cb = cb_.load(std::memory_order_acquire)) owner_.load(std::memory_order_acquire)->postEvent(cb, value);
  }

 private:
  std::atomic<callback_type> cb_{nullptr};
  std::atomic<asyncObject*> owner_{nullptr};
};

// Text event: the callback receives a copy of the text made when it was raised.
template <>
class asyncEvent<std::string> {
 public:
  using callback_type = void (*)(const char*);

  void bind(callback_type cb, asyncObject* owner) {
    owner_.store(owner, std::memory_order_release);
    cb_.store(cb, std::memory_order_release);
  }
  void send(std::string text) {
    if (auto cb = cb_.load(std::memory_order_acquire))
      owner_.load(std::memory_order_acquire)->postUpdate([cb, text = std::move(text)] { cb(text.c_str()); });
  }

 private:
  std::atomic<callback_type> cb_{nullptr};
  std::atomic<asyncObject*> owner_{nullptr};
};

}  // namespace vc
