// 64-byte aligned blocks and byte copies: the services the engine takes from a vendor
// signal-processing library on Windows, made here from the C library.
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

// Status codes of alignedCopy, the values a front end already knows from the vendor library.
inline constexpr int alignedCopyOk = 0;
inline constexpr int alignedCopyNullPointer = -8;

// Copies n bytes; nothing is copied for n of 0 or less. The ranges must not overlap.
int alignedCopy(void* destination, const void* source, std::int64_t n) noexcept;

}  // namespace vc
