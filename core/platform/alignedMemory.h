// 64-byte aligned memory blocks and a byte copy with a status code: the pooled allocator's
// blocks and the mem_malloc, mem_free and mem_memcpy exports.
#pragma once

#include <cstddef>
#include <cstdint>

namespace vc {

inline constexpr std::size_t alignedMemoryAlignment = 64;

// A block of at least `bytes` bytes starting on a 64-byte boundary; null for 0 bytes or when
// no memory is left.
void* alignedMalloc(std::size_t bytes) noexcept;

// Gives back a block from alignedMalloc; null is ignored.
void alignedFree(void* block) noexcept;

// Status codes of alignedCopy, returned unchanged by mem_memcpy.
inline constexpr int alignedCopyOk = 0;
inline constexpr int alignedCopyNullPointer = -8;

// Copies n bytes: alignedCopyOk when done or when n is 0 or less (nothing is copied then),
// alignedCopyNullPointer when n > 0 and either pointer is null. The ranges must not overlap.
int alignedCopy(void* destination, const void* source, std::int64_t n) noexcept;

}  // namespace vc
