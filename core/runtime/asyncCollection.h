// An ordered list of objects with the front end's callback (change type, index, item handle);
// see binding.h.
//
// Only the owner's executor changes the items, so engine code on that executor reads them
// directly; a bind on the front end's thread copies them under the lock that writers take.
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <stdexcept>
#include <string>
#include <utility>
#include <vector>

#include <spdlog/spdlog.h>

#include "runtime/binding.h"
#include "runtime/spinLock.h"

namespace vc {

enum collectionChange : int32_t { replaceItem = 0, appendItem = 3, clearItems = 4 };

template <class X>
class asyncCollection : public binding<collectionCallback> {
 public:
  using item_type = X;
  // A replace may grow the list to at most this many entries: more than any list a front end
  // shows, and far below what would exhaust memory.
  static constexpr int64_t maxEntries = int64_t{1} << 20;

  asyncCollection() = default;
  virtual ~asyncCollection() = default;

  const std::vector<std::shared_ptr<X>>& items() const noexcept { return items_; }
  std::size_t size() const noexcept { return items_.size(); }
  const std::shared_ptr<X>& operator[](std::size_t i) const { return items_[i]; }
  std::vector<std::shared_ptr<X>> snapshot() const {
    std::lock_guard<spinLock> l(lock_);
    return items_;
  }

  // Engine-side append, on the owner's executor.
  void add(std::shared_ptr<X> item) {
    {
      std::lock_guard<spinLock> l(lock_);
      items_.push_back(item);
    }
    if (onChange) onChange();
    notify(appended(std::move(item)));
  }

  // The body of the collection's set task; never notifies the front end.
  void change(int32_t type, int32_t index, std::shared_ptr<X> item) {
    switch (type) {
      case replaceItem: replace(index, std::move(item)); break;
      case appendItem: {
        std::lock_guard<spinLock> l(lock_);
        items_.push_back(std::move(item));
        break;
      }
      case clearItems: clearAll(); break;
      default: break;
    }
  }

  // The body of the collection's reset task: empties it without notice.
  void reset() { clearAll(); }

  // The front end's thread: one append per item, in order. Items the update queue cannot take
  // are logged once, with their count.
  void bind(callback_type cb, asyncObject* owner) {
    attach(cb, owner);
    if (!cb || !owner || !owner->executor()) return;
    const auto items = snapshot();
    std::size_t dropped = 0;
    for (auto& item : items)
      if (!post(cb, owner, appended(std::move(item)), clientUpdates::dropLog::byCaller)) ++dropped;
    if (dropped) spdlog::error("Can't queue property: {} of {} items of a list bind dropped", dropped, items.size());
  }

  std::function<void()> onChange;

 private:
  static collectionNotice appended(std::shared_ptr<X> item) { return {appendItem, 0, std::move(item)}; }

  void replace(int32_t index, std::shared_ptr<X> item) {
    {
      std::lock_guard<spinLock> l(lock_);
      const auto i = static_cast<std::size_t>(index);
      if (index < 0 || (i >= items_.size() && 2 * int64_t{index} > maxEntries))
        // Thrown, so that the task that ran it logs the line with its name; the list is unchanged.
        throw std::length_error("collection replace at index " + std::to_string(index) + " refused");
      // Beyond the end the list grows to twice the index (new entries empty).
      if (i >= items_.size()) items_.resize(2 * i);
      // Index 0 on an empty list gives no room: nothing is written outside the list.
      if (i >= items_.size() || items_[i] == item) return;
      items_[i] = std::move(item);
    }
    if (onChange) onChange();
  }

  void clearAll() {
    std::vector<std::shared_ptr<X>> old;
    {
      std::lock_guard<spinLock> l(lock_);
      old.swap(items_);
    }
  }

  mutable spinLock lock_;
  std::vector<std::shared_ptr<X>> items_;
};

// Behaves exactly like asyncCollection; the lists whose items the front end keeps are declared with it.
template <class X>
class asyncPersistantCollection : public asyncCollection<X> {};

}  // namespace vc
