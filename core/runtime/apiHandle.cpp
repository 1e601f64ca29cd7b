#include "runtime/apiHandle.h"

#include <cstdint>

#include "runtime/asyncObject.h"
#include "runtime/handleCells.h"

namespace vc {

namespace {

constexpr uint32_t liveTag = 1;

handleCells<apiHandle>& cells() {
  static auto* c = new handleCells<apiHandle>;  // outlives every thread that may still release handles
  return *c;
}

}  // namespace

void* newHandle(std::shared_ptr<asyncObject> obj) {
  auto* c = cells().acquire();
  c->payload.object = std::move(obj);
  c->tag.store(liveTag, std::memory_order_release);
  return &c->payload;
}

const std::shared_ptr<asyncObject>* handleReference(void* handle) {
  auto* c = cells().live(handle);
  return c ? &c->payload.object : nullptr;
}

void releaseHandle(void* handle) {
  auto* c = cells().retire(handle);
  if (!c) return;
  // The object may be destroyed here, on the caller's thread.
  std::shared_ptr<asyncObject> last = std::move(c->payload.object);
  cells().giveBack(c);
  last.reset();
}

}  // namespace vc
