/*
 * Wraps the C library's aligned allocation, free and memcpy, reporting failure as a null pointer
 * or a status code.
 */
#include "platform/alignedMemory.h"

#include <cstdlib>
#include <cstring>

namespace vc {

void* alignedMalloc(std::size_t bytes) noexcept {
  if (bytes == 0) return nullptr;
  void* block = nullptr;
  if (posix_memalign(&block, alignedMemoryAlignment, bytes) != 0) return nullptr;
  return block;
}

void alignedFree(void* block) noexcept { std::free(block); }

int alignedCopy(void* destination, const void* source, std::int64_t n) noexcept {
  // Tested first, so null pointers pass when n is 0 and a negative n never becomes a huge size_t.
  if (n <= 0) return alignedCopyOk;
  if (!destination || !source) return alignedCopyNullPointer;
  std::memcpy(destination, source, static_cast<std::size_t>(n));
  return alignedCopyOk;
}

}  // namespace vc
