// A mode's front-end value that its processing cannot use is put back to the last accepted one,
// with a log line. The put-back runs the handler again, which then finds the accepted value and
// does nothing.
#pragma once

#include <spdlog/spdlog.h>

#include "runtime/asyncProperty.h"

namespace vc {

template <class T, class Valid>
void refuseUnless(asyncProperty<T>& property, const char* owner, const char* name, Valid valid) {
  property.onChange = [&property, owner, name, valid, accepted = property.get()]() mutable {
    const T value = property.get();
    if (valid(value)) {
      accepted = value;
      return;
    }
    spdlog::error("{} {} {} refused", owner, name, value);
    property.clientSet(accepted);
  };
}

}  // namespace vc
