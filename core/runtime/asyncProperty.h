// Observable members: a value, one client callback, the owning object, a change handler and a
// has-value flag that says the engine has published the value.
//
// Values are written only on the owner's executor. A bind on the front end's thread reads the
// flag and the current value, so scalars are atomics and texts and references are copied under a
// short lock.
#pragma once

#include <atomic>
#include <cmath>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <type_traits>
#include <utility>

#include "runtime/asyncObject.h"
#include "runtime/spinLock.h"

namespace vc {

// Scalar form: 32-bit int, bool, float, double, 64-bit int.
template <class T>
class asyncProperty {
  static_assert(std::is_arithmetic_v<T>, "scalar properties hold arithmetic values");

 public:
  using value_type = T;
  using callback_type = void (*)(T);

  asyncProperty() = default;
  explicit asyncProperty(T v) : value_(v) {}
  asyncProperty(const asyncProperty&) = delete;
  asyncProperty& operator=(const asyncProperty&) = delete;

  T get() const noexcept { return value_.load(std::memory_order_relaxed); }
  operator T() const noexcept { return get(); }
  bool hasValue() const noexcept { return has_.load(std::memory_order_acquire); }
  void markHasValue() noexcept { has_.store(true, std::memory_order_release); }

  // Engine-side set, on the owner's executor.
  void set(T v, bool notify) {
    if (differs(v, get())) {
      value_.store(v, std::memory_order_relaxed);
      if (onChange) onChange();
      if (notify) {
        if (auto cb = cb_.load(std::memory_order_acquire)) owner_.load(std::memory_order_acquire)->postEvent(cb, v);
      }
    }
    if (notify) markHasValue();
  }

  // The body of the property's set task: never echoed to the front end.
  void clientSet(T v) {
    if (!differs(v, get())) return;
    value_.store(v, std::memory_order_relaxed);
    if (onChange) onChange();
  }

  void bind(callback_type cb, asyncObject* owner) {
    owner_.store(owner, std::memory_order_release);
    cb_.store(cb, std::memory_order_release);
    if (cb && owner && hasValue()) owner->postEvent(cb, get());
  }

  std::function<void()> onChange;

 private:
  // A NaN is always a change.
  static bool differs(T a, T b) noexcept {
    if constexpr (std::is_floating_point_v<T>)
      return std::isunordered(a, b) || a != b;
    else
      return a != b;
  }

  std::atomic<T> value_{};
  std::atomic<callback_type> cb_{nullptr};
  std::atomic<asyncObject*> owner_{nullptr};
  std::atomic<bool> has_{false};
};

// Text form.
template <>
class asyncProperty<std::string> {
 public:
  using value_type = std::string;
  using callback_type = void (*)(const char*);

  asyncProperty() = default;
  explicit asyncProperty(std::string v) : value_(std::move(v)) {}
  asyncProperty(const asyncProperty&) = delete;
  asyncProperty& operator=(const asyncProperty&) = delete;

  // On the owner's executor (the only writer).
  const std::string& get() const noexcept { return value_; }
  // From any thread.
  std::string snapshot() const {
    std::lock_guard<spinLock> l(lock_);
    return value_;
  }
  bool hasValue() const noexcept { return has_.load(std::memory_order_acquire); }
  void markHasValue() noexcept { has_.store(true, std::memory_order_release); }

  void set(std::string v, bool notify) {
    if (v != value_) {
      store(v);
      if (onChange) onChange();
      if (notify) {
        if (auto cb = cb_.load(std::memory_order_acquire)) post(cb, owner_.load(std::memory_order_acquire), std::move(v));
      }
    }
    if (notify) markHasValue();
  }

  void clientSet(std::string&& v) {
    if (v == value_) return;
    store(std::move(v));
    if (onChange) onChange();
  }

  void bind(callback_type cb, asyncObject* owner) {
    owner_.store(owner, std::memory_order_release);
    cb_.store(cb, std::memory_order_release);
    if (cb && owner && hasValue()) post(cb, owner, snapshot());
  }

  std::function<void()> onChange;

 private:
  void store(std::string v) {
    std::lock_guard<spinLock> l(lock_);
    value_ = std::move(v);
  }
  // The update carries the text as it was when the change was made.
  static void post(callback_type cb, asyncObject* owner, std::string text) {
    owner->postUpdate([cb, text = std::move(text)] { cb(text.c_str()); });
  }

  mutable spinLock lock_;
  std::string value_;
  std::atomic<callback_type> cb_{nullptr};
  std::atomic<asyncObject*> owner_{nullptr};
  std::atomic<bool> has_{false};
};

// Object form: a shared reference to another library object.
template <class X>
class asyncProperty<std::shared_ptr<X>> {
 public:
  using value_type = std::shared_ptr<X>;
  using object_type = X;
  using callback_type = void (*)(void*);

  asyncProperty() = default;
  explicit asyncProperty(std::shared_ptr<X> v) : value_(std::move(v)) {}
  asyncProperty(const asyncProperty&) = delete;
  asyncProperty& operator=(const asyncProperty&) = delete;

  const std::shared_ptr<X>& get() const noexcept { return value_; }
  std::shared_ptr<X> snapshot() const {
    std::lock_guard<spinLock> l(lock_);
    return value_;
  }
  bool hasValue() const noexcept { return has_.load(std::memory_order_acquire); }
  void markHasValue() noexcept { has_.store(true, std::memory_order_release); }

  void set(std::shared_ptr<X> v, bool notify) {
    if (v != value_) {
      store(v);
      if (onChange) onChange();
      if (notify) {
        if (auto cb = cb_.load(std::memory_order_acquire)) send(cb, owner_.load(std::memory_order_acquire), std::move(v));
      }
    }
    markHasValue();
  }

  void clientSet(std::shared_ptr<X> v) {
    if (v != value_) {
      store(std::move(v));
      if (onChange) onChange();
    }
    markHasValue();
  }

  void bind(callback_type cb, asyncObject* owner) {
    owner_.store(owner, std::memory_order_release);
    cb_.store(cb, std::memory_order_release);
    if (cb && owner && hasValue()) send(cb, owner, snapshot());
  }

  std::function<void()> onChange;

 private:
  void store(std::shared_ptr<X> v) {
    std::shared_ptr<X> old;
    {
      std::lock_guard<spinLock> l(lock_);
      old = std::exchange(value_, std::move(v));
    }
  }
  static void send(callback_type cb, asyncObject* owner, std::shared_ptr<X> v) {
    if (const auto& exec = owner->executor()) exec->SendTOEvent(cb, std::move(v), owner->weak_from_this().lock());
  }

  mutable spinLock lock_;
  std::shared_ptr<X> value_;
  std::atomic<callback_type> cb_{nullptr};
  std::atomic<asyncObject*> owner_{nullptr};
  std::atomic<bool> has_{false};
};

}  // namespace vc
