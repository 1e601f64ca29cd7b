// The cells that hold what the front end is handed as an opaque pointer: object handles and
// array headers. A front end may give any pointer back (a released handle, an array header where
// an object goes, an address of its own), so a pointer is judged by its address alone before
// any word behind it is read: it is ours only when it falls on the start of a cell of one of the
// chunks below, which are never given back to the system. Only then is the cell's tag read,
// which says whether the cell is live and what it holds.
//
// A cell that is let go of waits behind `quarantine` others before it is handed out again, so a
// pointer kept after its release is still seen to be dead for a long while.
#pragma once

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <deque>
#include <mutex>
#include <new>

namespace vc {

template <class Payload>
class handleCells {
 public:
  static constexpr uint32_t dead = 0;

  struct cell {
    Payload payload;  // first, so the cell's address is the payload's
    std::atomic<uint32_t> tag{dead};
  };

  handleCells() = default;
  handleCells(const handleCells&) = delete;
  handleCells& operator=(const handleCells&) = delete;

  // A dead cell for the caller to fill and then publish with a live tag (a release store).
  cell* acquire() {
    std::lock_guard<std::mutex> l(m_);
    if (free_.size() > quarantine) {
      cell* c = free_.front();
      free_.pop_front();
      return c;
    }
    const std::size_t n = chunkCount_.load(std::memory_order_relaxed);
    if (n == 0 || next_ == cellsIn(n - 1)) {
      if (n == maxChunks) throw std::bad_alloc();
      // Never freed: a stale pointer must stay readable as a dead cell.
      chunks_[n].store(new cell[cellsIn(n)], std::memory_order_relaxed);
      chunkCount_.store(n + 1, std::memory_order_release);
      next_ = 0;
      return &chunks_[n].load(std::memory_order_relaxed)[next_++];
    }
    return &chunks_[n - 1].load(std::memory_order_relaxed)[next_++];
  }

  // The cell at p, when p is the start of one; null for any other address. Reads nothing at p,
  // takes no lock: every set export asks this of its object handle.
  cell* find(const void* p) const noexcept {
    const auto a = reinterpret_cast<std::uintptr_t>(p);
    const std::size_t n = chunkCount_.load(std::memory_order_acquire);
    for (std::size_t k = 0; k < n; ++k) {
      cell* chunk = chunks_[k].load(std::memory_order_relaxed);
      // Below the chunk, the difference wraps to a large number and fails the bound too.
      const std::uintptr_t offset = a - reinterpret_cast<std::uintptr_t>(chunk);
      if (offset < cellsIn(k) * sizeof(cell))
        return offset % sizeof(cell) == 0 ? chunk + offset / sizeof(cell) : nullptr;
    }
    return nullptr;
  }

  // The cell at p when it is live, else null.
  cell* live(const void* p) const noexcept {
    cell* c = find(p);
    return c && c->tag.load(std::memory_order_acquire) != dead ? c : nullptr;
  }

  // Marks the live cell at p dead and returns it, for the caller to empty and give back; null
  // when p is not a live cell (a second release of one pointer finds it dead already).
  cell* retire(const void* p) noexcept {
    cell* c = find(p);
    if (!c || c->tag.exchange(dead, std::memory_order_acq_rel) == dead) return nullptr;
    return c;
  }

  // A retired cell, emptied, for reuse after the quarantine.
  void giveBack(cell* c) {
    std::lock_guard<std::mutex> l(m_);
    free_.push_back(c);
  }

 private:
  static constexpr std::size_t quarantine = 4096;
  // Each chunk holds twice the cells of the one before, so a few chunks cover any number of
  // cells a front end may hold, and find() looks at only those few.
  static constexpr std::size_t firstChunkCells = 4096;
  static constexpr std::size_t maxChunks = 32;
  static constexpr std::size_t cellsIn(std::size_t k) { return firstChunkCells << k; }

  std::mutex m_;
  std::deque<cell*> free_;
  std::size_t next_ = 0;  // the next unused cell of the newest chunk
  std::atomic<cell*> chunks_[maxChunks] = {};
  std::atomic<std::size_t> chunkCount_{0};
};

}  // namespace vc
