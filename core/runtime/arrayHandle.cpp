#include "runtime/arrayHandle.h"

#include <utility>

#include "runtime/handleCells.h"

namespace vc {

namespace {

handleCells<arrayHandle>& cells() {
  static auto* c = new handleCells<arrayHandle>;  // headers may be deleted by any thread at exit
  return *c;
}

}  // namespace

arrayHandle* mintArrayHandle(boost::shared_ptr<void> array, void* data, std::uint64_t count, arrayKinds kind) {
  auto* c = cells().acquire();
  c->payload.array = std::move(array);
  c->payload.data = data;
  c->payload.count = count;
  // A live cell's tag is its elements' kind, a bit that is never the dead tag 0.
  c->tag.store(kind, std::memory_order_release);
  return &c->payload;
}

arrayHandle* liveArrayHandle(const void* p, arrayKinds kinds) noexcept {
  auto* c = cells().find(p);
  if (!c || (c->tag.load(std::memory_order_acquire) & kinds) == 0) return nullptr;
  return &c->payload;
}

bool deleteBuff(arrayHandle* h) {
  auto* c = cells().retire(h);
  if (!c) return false;
  c->payload = arrayHandle{};
  cells().giveBack(c);
  return true;
}

}  // namespace vc
