// The array header of the C interface: a heap copy of a buff handed to the front end, which
// reads it with the <kind>Array_data and _size exports and frees it with the matching _delete.
// The header holds one reference to the samples; the engine may hold others.
#pragma once

#include <concepts>
#include <cstdint>

#include <boost/smart_ptr/shared_ptr.hpp>

#include "runtime/buff.h"

namespace vc {

// Same four words as a buff; one type for the float, double and complex kinds, which the front
// end tells apart only by the export it calls.
struct arrayHandle {
  boost::shared_ptr<void> array;
  void* data = nullptr;
  std::uint64_t count = 0;
};

static_assert(sizeof(arrayHandle) == sizeof(buff<float>));

template <class T>
concept arrayHandleElement =
    std::same_as<T, float> || std::same_as<T, double> || std::same_as<T, complexFloat>;

template <arrayHandleElement T>
arrayHandle* newArrayHandle(const buff<T>& b) {
  auto* h = new arrayHandle;
  h->array = boost::shared_ptr<void>(b.array, static_cast<void*>(b.array.get()));
  h->data = b.data;
  h->count = b.count;
  return h;
}

// The samples of a header as a buff sharing them; T must be the element type it was made with.
template <arrayHandleElement T>
buff<T> buffFromHandle(const arrayHandle& h) {
  buff<T> b;
  b.array = boost::shared_ptr<T[]>(h.array, static_cast<T*>(h.array.get()));
  b.data = static_cast<T*>(h.data);
  b.count = h.count;
  return b;
}

// Drops the header's reference to the samples and frees the header. Also used by the engine
// for a header that it could not hand to the front end.
inline void deleteBuff(arrayHandle* h) noexcept { delete h; }

}  // namespace vc
