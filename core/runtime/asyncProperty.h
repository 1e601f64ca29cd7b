// Observable values: a value, the front end's callback, the owning object, a change handler and
// the has-value flag that says the engine has published the value (binding.h).
//
// Values are written only on the owner's executor. A bind on the front end's thread reads the
// flag and the current value, so scalars are atomics and texts and references are copied under a
// short lock.
#pragma once

#include <atomic>
#include <cmath>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <type_traits>
#include <utility>

#include "runtime/binding.h"
#include "runtime/spinLock.h"

namespace vc {

namespace detail {

// Scalar: 32-bit int, bool, float, double, 64-bit int.
template <class T>
class propertyValue {
  static_assert(std::is_arithmetic_v<T>, "scalar properties hold arithmetic values");

 public:
  using payload = T;
  static constexpr bool publishedByEverySet = false;

  propertyValue() = default;
  explicit propertyValue(T v) : v_(v) {}

  T get() const noexcept { return v_.load(std::memory_order_relaxed); }
  T snapshot() const noexcept { return get(); }
  void store(T v) noexcept { v_.store(v, std::memory_order_relaxed); }
  // A NaN is always a change.
  static bool differs(T a, T b) noexcept {
    if constexpr (std::is_floating_point_v<T>)
      return std::isunordered(a, b) || a != b;
    else
      return a != b;
  }

 private:
  std::atomic<T> v_{};
};

// Text: the update carries the text as it was when the change was made.
template <>
class propertyValue<std::string> {
 public:
  using payload = std::string;
  static constexpr bool publishedByEverySet = false;

  propertyValue() = default;
  explicit propertyValue(std::string v) : v_(std::move(v)) {}

  // On the owner's executor, the only writer.
  const std::string& get() const noexcept { return v_; }
  std::string snapshot() const {
    std::lock_guard<spinLock> l(lock_);
    return v_;
  }
  void store(std::string v) {
    std::lock_guard<spinLock> l(lock_);
    v_ = std::move(v);
  }
  static bool differs(const std::string& a, const std::string& b) noexcept { return a != b; }

 private:
  mutable spinLock lock_;
  std::string v_;
};

// A shared reference to another library object; the front end receives a new handle.
template <class X>
class propertyValue<std::shared_ptr<X>> {
 public:
  using payload = std::shared_ptr<asyncObject>;
  // Published by every set, the front end's too: a later bind must hand out a handle to the
  // object the engine now holds, which the front end cannot make again from a value it knows.
  static constexpr bool publishedByEverySet = true;

  propertyValue() = default;
  explicit propertyValue(std::shared_ptr<X> v) : v_(std::move(v)) {}

  const std::shared_ptr<X>& get() const noexcept { return v_; }
  std::shared_ptr<X> snapshot() const {
    std::lock_guard<spinLock> l(lock_);
    return v_;
  }
  void store(std::shared_ptr<X> v) {
    {
      std::lock_guard<spinLock> l(lock_);
      v.swap(v_);
    }
    // The old object, when this was its last reference, is destroyed here, outside the lock.
  }
  static bool differs(const std::shared_ptr<X>& a, const std::shared_ptr<X>& b) noexcept { return a != b; }

 private:
  mutable spinLock lock_;
  std::shared_ptr<X> v_;
};

}  // namespace detail

template <class T>
class asyncProperty : public binding<typename clientCallback<T>::type> {
  using value = detail::propertyValue<T>;
  using payload = typename value::payload;
  // A text is handed over by the task that copied it at the export.
  using clientSetArg = std::conditional_t<std::is_same_v<T, std::string>, std::string&&, T>;

 public:
  using value_type = T;
  using callback_type = typename clientCallback<T>::type;

  asyncProperty() = default;
  explicit asyncProperty(T v) : value_(std::move(v)) {}

  // On the owner's executor; a scalar may be read from any thread.
  decltype(auto) get() const noexcept { return value_.get(); }
  operator T() const noexcept
    requires std::is_arithmetic_v<T>
  {
    return get();
  }
  // From any thread.
  T snapshot() const { return value_.snapshot(); }

  // Engine-side set, on the owner's executor.
  void set(T v, bool notify) {
    if (value::differs(v, value_.get())) {
      value_.store(v);
      if (onChange) onChange();
      if (notify) this->notify(payload(std::move(v)));
    }
    if (notify || value::publishedByEverySet) this->markHasValue();
  }

  // The body of the property's set task: never echoed to the front end.
  void clientSet(clientSetArg v) {
    if (value::differs(v, value_.get())) {
      value_.store(std::move(v));
      if (onChange) onChange();
    }
    if (value::publishedByEverySet) this->markHasValue();
  }

  // The front end's thread: replays the published value to the new callback.
  void bind(callback_type cb, asyncObject* owner) {
    this->attach(cb, owner);
    if (cb && owner && this->hasValue()) this->post(cb, owner, payload(value_.snapshot()));
  }

  std::function<void()> onChange;

 private:
  value value_;
};

}  // namespace vc
