// Utility exports: array headers, aligned memory and the 12-bit CRC. Counts and lengths come
// from the front end unchecked, so zero or negative ones give an empty result here instead of a
// read or write out of bounds. A null header does nothing; a pointer that is no live header is
// refused with a log line. The data, size and delete exports of the three kinds are one
// implementation and take a live header of any kind.
#include <cstdint>

#include <boost/crc.hpp>

#include "api/customExports.h"
#include "api/export.h"
#include "api/table.h"
#include "platform/alignedMemory.h"
#include "runtime/arrayHandle.h"

namespace {

template <class T>
vc::arrayHandle* createArray(const char* name, int32_t n) {
  return vc::api::guarded(name, static_cast<vc::arrayHandle*>(nullptr), [&] {
    return vc::newArrayHandle(n > 0 ? vc::buff<T>(static_cast<std::uint64_t>(n)) : vc::buff<T>());
  });
}

void* arrayData(const char* name, vc::arrayHandle* p) {
  auto* h = vc::api::arrayArgument<void>(p, name, 1);
  return h ? h->data : nullptr;
}

int32_t arraySize(const char* name, vc::arrayHandle* p) {
  auto* h = vc::api::arrayArgument<void>(p, name, 1);
  return h ? static_cast<int32_t>(h->count) : 0;
}

void arrayDelete(const char* name, vc::arrayHandle* p) {
  // Judged and marked deleted in one step, so a header deleted twice at once goes only once.
  if (p && !vc::deleteBuff(p)) vc::api::refuseArrayArgument(name, 1, vc::api::arrayWanted<void>);
}

// Width 12, polynomial 0xC06, initial remainder 0, no reflection, no final XOR, and no implicit
// zero bits appended: a sender zeroes the last 12 bits of its message, and the CRC written into
// them makes the CRC of the whole message 0.
uint16_t crc12Of(const unsigned char* bytes, int32_t length) {
  if (!bytes || length <= 0) return 0;
  return static_cast<uint16_t>(
      boost::augmented_crc<12, 0xC06>(bytes, static_cast<std::size_t>(length)) & 0xFFF);
}

}  // namespace

// The create, data, size and delete exports of one array kind, each guarded under its own name.
#define VC_ARRAY_EXPORTS(kind, T)                                                                     \
  VC_API vc::arrayHandle* kind##_create(int32_t n) { return createArray<T>(#kind "_create", n); }     \
  VC_API void* kind##_data(vc::arrayHandle* h) {                                                      \
    return vc::api::guarded(#kind "_data", static_cast<void*>(nullptr),                               \
                            [&] { return arrayData(#kind "_data", h); });                             \
  }                                                                                                   \
  VC_API int32_t kind##_size(vc::arrayHandle* h) {                                                    \
    return vc::api::guarded(#kind "_size", int32_t{0}, [&] { return arraySize(#kind "_size", h); }); \
  }                                                                                                   \
  VC_API void kind##_delete(vc::arrayHandle* h) {                                                     \
    vc::api::guarded(#kind "_delete", [&] { arrayDelete(#kind "_delete", h); });                      \
  }

VC_ARRAY_EXPORTS(floatArray, float)
VC_ARRAY_EXPORTS(doubleArray, double)
VC_ARRAY_EXPORTS(complexArray, vc::complexFloat)

// The exports below each stand alone; __func__ gives each guard the export's own name.

// At least `bytes` bytes, rounded up to whole 16-byte units, on a 64-byte boundary; null for 0
// or less.
VC_API void* mem_malloc(int32_t bytes) {
  return vc::api::guarded(__func__, static_cast<void*>(nullptr), [&]() -> void* {
    if (bytes <= 0) return nullptr;
    return vc::alignedMalloc((static_cast<std::size_t>(bytes) + 15) / 16 * 16);
  });
}

VC_API void mem_free(void* block) {
  vc::api::guarded(__func__, [&] { vc::alignedFree(block); });
}

VC_API int32_t mem_memcpy(void* destination, const void* source, int32_t n) {
  return vc::api::guarded(__func__, int32_t{0},
                          [&] { return vc::alignedCopy(destination, source, n); });
}

VC_API uint16_t crc12(const unsigned char* bytes, int32_t length) {
  return vc::api::guarded(__func__, uint16_t{0}, [&] { return crc12Of(bytes, length); });
}

VC_API bool crc12_check(const unsigned char* bytes, int32_t length) {
  return vc::api::guarded(__func__, false, [&] { return crc12Of(bytes, length) == 0; });
}
