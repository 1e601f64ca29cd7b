#include "runtime/pooled_allocator.h"

#include <bit>
#include <cstdint>
#include <new>

#include <boost/lockfree/stack.hpp>

#include "platform/alignedMemory.h"

namespace vc {

namespace {

// Requests above 64 bytes are classed by what they need beyond 64, because every block carries
// 64 bytes more than its power of two (poolBlockBytes).
std::size_t classedBytes(std::size_t bytes) noexcept { return bytes <= 64 ? bytes : bytes - 64; }

#ifndef VESTA_POOL_BYPASS

constexpr std::size_t reservedNodesPerClass = 32;

using freeList = boost::lockfree::stack<void*>;

struct sizeClasses {
  freeList* lists[poolClassCount];
  sizeClasses() {
    for (auto& l : lists) l = new freeList(reservedNodesPerClass);
  }
};

// Made once under the thread-safe initialisation of a local static and deliberately never
// destroyed: worker threads may still release blocks while static objects are torn down at exit.
freeList& classList(int k) {
  static sizeClasses* classes = new sizeClasses;
  return *classes->lists[k];
}

#endif

}  // namespace

int poolSizeClass(std::size_t bytes) noexcept {
  std::size_t n = classedBytes(bytes);
  // ceil(log2(n)) with integers: exact for every n, where a floating-point logarithm is not.
  return n <= 1 ? 0 : static_cast<int>(std::bit_width(n - 1));
}

std::size_t poolBlockBytes(int k) noexcept {
  return ((std::size_t{1} << k) + 79) / 16 * 16;
}

#ifndef VESTA_POOL_BYPASS

void* poolAllocate(std::size_t bytes) {
  int k = poolSizeClass(bytes);
  if (k >= poolClassCount - 1) throw std::bad_alloc();
  void* block = nullptr;
  if (classList(k).pop(block)) return block;
  block = alignedMalloc(poolBlockBytes(k));
  if (!block) throw std::bad_alloc();
  return block;
}

void poolRelease(void* block, std::size_t bytes) noexcept {
  if (!block) return;
  // A push only fails when no node can be had from the heap; the block is then lost to the
  // pool, which is what a block that is never returned costs anyway.
  classList(poolSizeClass(bytes)).push(block);
}

#else

// Test builds: every block is a plain allocation of exactly the requested size and is freed at
// once, so the address sanitizer and valgrind see overruns and uses after release.
void* poolAllocate(std::size_t bytes) {
  void* block = alignedMalloc(bytes == 0 ? 1 : bytes);
  if (!block) throw std::bad_alloc();
  return block;
}

void poolRelease(void* block, std::size_t) noexcept { alignedFree(block); }

#endif

}  // namespace vc
