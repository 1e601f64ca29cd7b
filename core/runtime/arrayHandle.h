// The array header of the C interface: a copy of a buff handed to the front end, which reads it
// with the <kind>Array_data and _size exports and frees it with the matching _delete. The header
// holds one reference to the samples; the engine may hold others.
//
// Headers live in cells of the library's own (runtime/handleCells.h), each marked with the kind
// of its elements, so an export given a pointer that is no live header (an object handle, a
// deleted header, an address of the front end's own) or a header of another kind tells so from
// the address and the mark, without reading a word of what the pointer points at.
#pragma once

#include <concepts>
#include <cstdint>

#include <boost/smart_ptr/shared_ptr.hpp>

#include "runtime/buff.h"

namespace vc {

// Same four words as a buff; one type for the float, double and complex kinds.
struct arrayHandle {
  boost::shared_ptr<void> array;
  void* data = nullptr;
  std::uint64_t count = 0;
};

static_assert(sizeof(arrayHandle) == sizeof(buff<float>));

template <class T>
concept arrayHandleElement =
    std::same_as<T, float> || std::same_as<T, double> || std::same_as<T, complexFloat>;

// The element kinds of a header, one bit each, so that an export may accept several.
enum arrayKinds : std::uint32_t {
  floatElements = 1,
  doubleElements = 2,
  complexElements = 4,
  anyElements = floatElements | doubleElements | complexElements,
};

template <arrayHandleElement T>
constexpr arrayKinds kindOf() {
  if constexpr (std::same_as<T, float>)
    return floatElements;
  else if constexpr (std::same_as<T, double>)
    return doubleElements;
  else
    return complexElements;
}

// A new header holding these words, marked with its elements' kind.
arrayHandle* mintArrayHandle(boost::shared_ptr<void> array, void* data, std::uint64_t count, arrayKinds kind);

template <arrayHandleElement T>
arrayHandle* newArrayHandle(const buff<T>& b) {
  return mintArrayHandle(boost::shared_ptr<void>(b.array, static_cast<void*>(b.array.get())), b.data, b.count,
                         kindOf<T>());
}

// The header at p when the library handed it out, it is not deleted yet and its elements are of
// one of `kinds`; null otherwise.
arrayHandle* liveArrayHandle(const void* p, arrayKinds kinds) noexcept;

// The samples of a header as a buff sharing them; T must be the element type it was made with.
template <arrayHandleElement T>
buff<T> buffFromHandle(const arrayHandle& h) {
  buff<T> b;
  b.array = boost::shared_ptr<T[]>(h.array, static_cast<T*>(h.array.get()));
  b.data = static_cast<T*>(h.data);
  b.count = h.count;
  return b;
}

// Drops the header's reference to the samples and frees the header; false, with nothing done,
// when h is no live header (null, deleted already, or not one of ours). Also used by the engine
// for a header that it could not hand to the front end.
bool deleteBuff(arrayHandle* h);

}  // namespace vc
