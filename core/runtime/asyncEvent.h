// Events without a stored value: the front end's callback and its owner (binding.h). A text event
// delivers a copy of the text made when it was raised.
#pragma once

#include <utility>

#include "runtime/binding.h"

namespace vc {

template <class T>
class asyncEvent : public binding<typename clientCallback<T>::type> {
 public:
  using callback_type = typename clientCallback<T>::type;

  // Nothing is replayed: an event raised while nothing was bound is gone.
  void bind(callback_type cb, asyncObject* owner) noexcept { this->attach(cb, owner); }
  void send(T value) { this->notify(std::move(value)); }
};

}  // namespace vc
