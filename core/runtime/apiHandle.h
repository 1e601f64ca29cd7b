// The object handle the front end holds: one shared reference to a library object.
//
// Handles live in cells (runtime/handleCells.h) that are never given back to the system, and a
// released cell is reused only after many later releases, so a null or already released handle
// passed to an export is recognised and ignored instead of being read after it was freed; any
// other pointer (an array header, an address of the front end's own) is told by its address and
// never read.
#pragma once

#include <memory>

namespace vc {

class asyncObject;

struct apiHandle {
  std::shared_ptr<asyncObject> object;
};

// A new handle holding obj (null for an empty reference).
void* newHandle(std::shared_ptr<asyncObject> obj);

// The reference a live handle holds, or null; valid until the handle is released.
const std::shared_ptr<asyncObject>* handleReference(void* handle);

// The object of a live handle as class T; empty when the handle is null, released or of another
// class. One reference is taken: sets are queued at a high rate, and each extra count change is
// a cache line the executor's worker also writes.
template <class T>
std::shared_ptr<T> handleAs(void* handle) {
  const auto* ref = handleReference(handle);
  if (!ref || !*ref) return {};
  T* object = dynamic_cast<T*>(ref->get());
  if (!object) return {};
  return std::shared_ptr<T>(*ref, object);
}

// Drops the handle's reference and frees the handle; null and released handles are ignored.
void releaseHandle(void* handle);

}  // namespace vc
