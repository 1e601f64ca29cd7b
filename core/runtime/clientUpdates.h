// The one way back to the front end. Every notification (property values, texts, object and
// item handles, events, Deleted and Echo, render blocks) is posted here, from any thread, and the
// front end runs them on its own thread with getUpdates and getRenderUpdates. Drops are counted
// here, and only here.
#pragma once

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <type_traits>
#include <utility>

#include "runtime/arrayHandle.h"
#include "runtime/asTask.h"
#include "runtime/bareEvent.h"
#include "runtime/buff.h"
#include "runtime/orderedMpscQueue.h"

namespace vc {

class asyncObject;

using collectionCallback = void (*)(uint64_t change, uint64_t index, void* item);

// What a collection callback receives: the change type, the index and the item, whose handle is
// made when the update runs.
struct collectionNotice {
  uint64_t change;
  uint64_t index;
  std::shared_ptr<asyncObject> item;
};

class clientUpdates {
 public:
  static constexpr std::size_t updateSlots = 65537;  // 65536 per producer thread
  static constexpr std::size_t renderSlots = 65;     // 64 per producer thread

  // Which drain runs an update: getUpdates the client queue, getRenderUpdates the render queue.
  enum class queue { client, render };

  // Who logs a dropped client update: the queue, one "Can't queue property" line each, or the
  // caller, once for a batch of them.
  enum class dropLog { each, byCaller };

  // The process's queues; getUpdates and getRenderUpdates drain them.
  static clientUpdates& process();

  clientUpdates() = default;
  clientUpdates(const clientUpdates&) = delete;
  clientUpdates& operator=(const clientUpdates&) = delete;

  // Any thread. False when the update was dropped (the producer's ring is full, or a 33rd thread).
  bool post(asTask&& task, dropLog log = dropLog::each);
  // Any thread. Dropped silently.
  bool postRender(asTask&& task);

  // cb(payload) as an update owned by owner; text goes as its characters, references and items
  // as handles minted when the update runs.
  template <class Cb, class P>
  bool postCall(Cb cb, P payload, std::shared_ptr<asyncObject> owner, dropLog log = dropLog::each) {
    return post(asTask([cb, p = std::move(payload)]() mutable { deliver(cb, p); }, std::move(owner)), log);
  }

  // Hands array to the front end as event(header, args...), an update owned by owner, which holds
  // event. The header is made only when the update runs with event bound, and the front end frees
  // it. An update that is dropped (full ring; an owner before init, or not shared) or that finds
  // event unbound takes the samples with it, so there is nothing left to free.
  template <class Owner, class T, class... Args>
  bool postArray(queue q, const bareEvent<void (*)(void*, Args...)>& event, Owner& owner, buff<T> array,
                 std::type_identity_t<Args>... args) {
    if (!owner.executor()) return false;
    // The update reads event when it runs: only an owner kept alive until then may post.
    auto keep = owner.weak_from_this().lock();
    if (!keep) return false;
    asTask task([&event, array = std::move(array), args...] {
      if (auto cb = event.get()) cb(newArrayHandle(array), args...);
    }, std::move(keep));
    return q == queue::render ? postRender(std::move(task)) : post(std::move(task));
  }

  // The front end's thread. Each runs every update queued now or while it runs; a call made while
  // another call of the same one is running (a second front-end thread, or a callback that calls
  // it) returns at once, since each queue has one consumer.
  void run();
  void runRender();

  // A new handle for the front end, which releases it. Made when an update runs, never when it is
  // queued, so a dropped update leaks no handle.
  static void* mintHandle(std::shared_ptr<asyncObject> object);

  uint64_t droppedUpdates() const noexcept { return dropped_.load(std::memory_order_relaxed); }
  uint64_t droppedRenderUpdates() const noexcept { return droppedRender_.load(std::memory_order_relaxed); }

 private:
  template <class T>
    requires std::is_arithmetic_v<T>
  static void deliver(void (*cb)(T), T value) {
    cb(value);
  }
  static void deliver(void (*cb)(const char*), const std::string& text) { cb(text.c_str()); }
  static void deliver(void (*cb)(void*), std::shared_ptr<asyncObject>& object) { cb(mintHandle(std::move(object))); }
  static void deliver(collectionCallback cb, collectionNotice& n) { cb(n.change, n.index, mintHandle(std::move(n.item))); }

  orderedMpscQueue<asTask, updateSlots> updates_;
  orderedMpscQueue<asTask, renderSlots> renderUpdates_;
  std::atomic_flag running_;
  std::atomic_flag runningRender_;
  std::atomic<uint64_t> dropped_{0};
  std::atomic<uint64_t> droppedRender_{0};
};

}  // namespace vc
