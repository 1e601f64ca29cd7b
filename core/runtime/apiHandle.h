// The object handle the front end holds: one shared reference to a library object.
//
// Handles live in cells that are never given back to the system, and a released cell is reused
// only after many later releases, so a null or already released handle passed to an export is
// recognised and ignored instead of being read after it was freed.
#pragma once

#include <memory>

namespace vc {

class asyncObject;

struct apiHandle {
  std::shared_ptr<asyncObject> object;
};

// A new handle holding obj (null for an empty reference).
void* newHandle(std::shared_ptr<asyncObject> obj);

// The object of a live handle; empty for null or released handles.
std::shared_ptr<asyncObject> handleObject(void* handle);

// The object of a live handle as class T; empty when the handle is null, released or of another class.
template <class T>
std::shared_ptr<T> handleAs(void* handle) {
  return std::dynamic_pointer_cast<T>(handleObject(handle));
}

// Drops the handle's reference and frees the handle; null and released handles are ignored.
void releaseHandle(void* handle);

}  // namespace vc
