// A front-end value that its owner's processing cannot use is put back to the last accepted one,
// with one log line. The put-back goes through the change handler again, which then finds the
// accepted value and accepts it once more, so an owner that acts on acceptance acts on the
// value it keeps.
#pragma once

#include <spdlog/spdlog.h>

#include "runtime/asyncProperty.h"

namespace vc {

struct acceptQuietly {
  template <class T>
  void operator()(const T&) const noexcept {}
};

// Installs the property's change handler, on the owner's executor: a value that passes valid is
// accepted and handed to accept; any other is logged as "<owner> <name> <value> refused, it
// stays <last accepted>" and put back as the front end's own sets are, without notification.
// The value the property holds now is the first one accepted.
template <class T, class Valid, class Accept = acceptQuietly>
void refuseUnless(asyncProperty<T>& property, const char* owner, const char* name, Valid valid,
                  Accept accept = {}) {
  property.onChange = [&property, owner, name, valid, accept, accepted = T(property.get())]() mutable {
    const T value = property.get();
    if (valid(value)) {
      accepted = value;
      accept(value);
      return;
    }
    spdlog::error("{} {} {} refused, it stays {}", owner, name, value, accepted);
    property.clientSet(T(accepted));
  };
}

}  // namespace vc
