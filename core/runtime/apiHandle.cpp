#include "runtime/apiHandle.h"

#include <atomic>
#include <cstdint>
#include <deque>
#include <mutex>
#include <vector>

#include "runtime/asyncObject.h"

namespace vc {

namespace {

constexpr uint32_t liveTag = 0x76634c48;  // "vcLH"
constexpr uint32_t deadTag = 0x64656164;
constexpr size_t cellsPerChunk = 4096;
// A released cell waits behind this many others before it is handed out again.
constexpr size_t quarantine = 4096;

struct cell {
  apiHandle handle;  // first, so the cell's address is the handle's
  std::atomic<uint32_t> tag{deadTag};
};

class handleCells {
 public:
  cell* acquire() {
    std::lock_guard<std::mutex> l(m_);
    if (free_.size() > quarantine) {
      cell* c = free_.front();
      free_.pop_front();
      return c;
    }
    if (next_ == cellsPerChunk || !chunk_) {
      chunk_ = new cell[cellsPerChunk];  // never freed: stale handles must stay readable
      next_ = 0;
    }
    return &chunk_[next_++];
  }
  void giveBack(cell* c) {
    std::lock_guard<std::mutex> l(m_);
    free_.push_back(c);
  }

 private:
  std::mutex m_;
  cell* chunk_ = nullptr;
  size_t next_ = 0;
  std::deque<cell*> free_;
};

handleCells& cells() {
  static auto* c = new handleCells;  // outlives every thread that may still release handles
  return *c;
}

}  // namespace

void* newHandle(std::shared_ptr<asyncObject> obj) {
  cell* c = cells().acquire();
  c->handle.object = std::move(obj);
  c->tag.store(liveTag, std::memory_order_release);
  return c;
}

const std::shared_ptr<asyncObject>* handleReference(void* handle) {
  if (!handle) return nullptr;
  auto* c = static_cast<cell*>(handle);
  if (c->tag.load(std::memory_order_acquire) != liveTag) return nullptr;
  return &c->handle.object;
}

void releaseHandle(void* handle) {
  if (!handle) return;
  auto* c = static_cast<cell*>(handle);
  uint32_t expected = liveTag;
  if (!c->tag.compare_exchange_strong(expected, deadTag, std::memory_order_acq_rel)) return;
  // The object may be destroyed here, on the caller's thread.
  std::shared_ptr<asyncObject> last = std::move(c->handle.object);
  cells().giveBack(c);
  last.reset();
}

}  // namespace vc
