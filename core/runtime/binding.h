// One client binding, the base of every member the front end observes: the client callback, the
// owner whose executor and lifetime its notifications use, whether the engine has published a
// value that a later bind replays, and the post through the one client-updates object. The
// members differ only in how they hold their value (asyncProperty, asyncCollection, asyncEvent).
//
// A second observer of a member is served by the owner: a member has the front end's callback and
// one change handler, `onChange`, and that handler belongs to the object that holds the member, or
// for the items of a list to the list's owner (Wireless for its equaliser points, a radio for its
// calibration points). Whoever else must follow a value asks that owner, whose handler passes the
// change on. An item sits in one list, so one handler serves it, and no observer is left pointing
// at an object that has gone.
#pragma once

#include <atomic>
#include <memory>
#include <string>
#include <utility>

#include "runtime/asyncObject.h"
#include "runtime/clientUpdates.h"

namespace vc {

// The C callback a value of type T reaches the front end with.
template <class T>
struct clientCallback {
  using type = void (*)(T);
};
template <>
struct clientCallback<std::string> {
  using type = void (*)(const char*);
};
template <class X>
struct clientCallback<std::shared_ptr<X>> {
  using type = void (*)(void*);
};

template <class Cb>
class binding {
 public:
  using callback_type = Cb;

  binding(const binding&) = delete;
  binding& operator=(const binding&) = delete;

  bool hasValue() const noexcept { return has_.load(std::memory_order_acquire); }
  void markHasValue() noexcept { has_.store(true, std::memory_order_release); }

 protected:
  binding() = default;
  ~binding() = default;

  // The front end's thread. Owner first, then callback: a notifier on another thread that sees
  // the callback also sees the owner.
  void attach(Cb cb, asyncObject* owner) noexcept {
    owner_.store(owner, std::memory_order_release);
    cb_.store(cb, std::memory_order_release);
  }

  // The bound callback with payload, when one is bound.
  template <class P>
  void notify(P payload) const {
    if (auto cb = cb_.load(std::memory_order_acquire)) post(cb, owner_.load(std::memory_order_acquire), std::move(payload));
  }

  // cb(payload) as a client update owned by owner; false when it was not queued. An owner without
  // an executor (made before init) drops it silently.
  template <class P>
  static bool post(Cb cb, asyncObject* owner, P payload,
                   clientUpdates::dropLog log = clientUpdates::dropLog::each) {
    if (!owner || !owner->executor()) return false;
    return clientUpdates::process().postCall(cb, std::move(payload), owner->weak_from_this().lock(), log);
  }

 private:
  std::atomic<Cb> cb_{nullptr};
  std::atomic<asyncObject*> owner_{nullptr};
  std::atomic<bool> has_{false};
};

}  // namespace vc
