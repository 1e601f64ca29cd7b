// A front-end value held to the range its users can take, at the set: beyond it, the sums and
// differences they make of it would overflow or size memory from nothing.
#pragma once

#include <algorithm>

#include <spdlog/spdlog.h>

#include "runtime/asyncProperty.h"

namespace vc {

// First thing in the property's change handler: true when the value is within low..high;
// otherwise the value becomes the nearer bound (which runs the handler again, and tells the
// front end) with a log line, and false.
template <class T>
bool holdInRange(asyncProperty<T>& property, T low, T high, const char* name) {
  const T value = property.get();
  const T held = std::clamp(value, low, high);
  if (held == value) return true;
  spdlog::error("{} {} clamped to {}", name, value, held);
  property.set(held, true);
  return false;
}

}  // namespace vc
