// buff: a view of a run of elements inside a shared, reference-counted array. Copying a buff
// adds a reference instead of copying samples, so a chunk handed to several channels, a slice of
// a larger block and an array handed to the front end all share one allocation from the pool.
#pragma once

#include <complex>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <iostream>
#include <new>
#include <utility>

#include <boost/smart_ptr/allocate_shared_array.hpp>
#include <boost/smart_ptr/shared_ptr.hpp>

#include "runtime/pooled_allocator.h"

namespace vc {

using complexFloat = std::complex<float>;

template <class T>
class buff {
 public:
  // Start of the whole allocation and its control block; both null in an empty buff.
  boost::shared_ptr<T[]> array;
  // First element of this view.
  T* data = nullptr;
  // Elements in this view.
  std::uint64_t count = 0;

  buff() noexcept = default;

  // n elements, not initialised; nothing is allocated for 0.
  explicit buff(std::uint64_t n) : count(n) {
    if (n == 0) return;
    if (n > SIZE_MAX / sizeof(T)) throw std::bad_alloc();
    // One pool block holds the 32-byte control block followed by the elements. The array is
    // made as bytes and viewed as T: a default-initialised array of complex would be zeroed
    // element by element, and the elements are meant to stay as the pool hands them out.
    auto bytes = boost::allocate_shared_noinit<unsigned char[]>(pooled_allocator<unsigned char>(),
                                                                n * sizeof(T));
    T* start = reinterpret_cast<T*>(bytes.get());
    array = boost::shared_ptr<T[]>(std::move(bytes), start);
    data = start;
  }

  // n elements, each set to value.
  buff(std::uint64_t n, T value) : buff(n) { fill(value); }

  T& operator[](std::size_t i) const noexcept { return data[i]; }
  T* begin() const noexcept { return data; }
  T* end() const noexcept { return data + count; }
  std::size_t size() const noexcept { return count; }
  bool empty() const noexcept { return count == 0; }

  void fill(T value) const noexcept {
    for (std::uint64_t i = 0; i < count; ++i) data[i] = value;
  }

  // Copies every element to the start of destination; refused with a console line when the
  // destination is shorter.
  void copy(buff destination) const {
    if (count > destination.count) {
      std::cout << " buff copy error" << count << " > " << destination.count;
      return;
    }
    if (count) std::memmove(destination.data, data, count * sizeof(T));
  }

  // Copies n elements from sourceIndex into destination at destinationIndex. The destination is
  // checked; the caller keeps sourceIndex + n within this view.
  void copyTo(std::uint64_t sourceIndex, std::uint64_t n, buff destination,
              std::uint64_t destinationIndex) const {
    if (destinationIndex > destination.count || n > destination.count - destinationIndex) {
      std::cout << "buff copyTo error ";
      return;
    }
    if (n) std::memmove(destination.data + destinationIndex, data + sourceIndex, n * sizeof(T));
  }

  // A view of n elements from offset, sharing source's storage; the empty view, with a console
  // line, when the range does not lie inside source.
  static buff slice(const buff& source, std::uint64_t offset, std::uint64_t n) {
    if (offset > source.count || n > source.count - offset) {
      std::cout << " buff slice error " << offset << "  " << n << "  " << source.count << " "
                << sizeof(T);
      return buff();
    }
    buff view;
    view.array = source.array;
    view.data = source.data + offset;
    view.count = n;
    return view;
  }
};

template <class T>
buff<T> slice(const buff<T>& source, std::uint64_t offset, std::uint64_t n) {
  return buff<T>::slice(source, offset, n);
}

// Puts b into the empty state, dropping its reference.
template <class T>
void clearBuff(buff<T>& b) noexcept {
  b = buff<T>();
}

static_assert(sizeof(buff<float>) == 32, "a buff is the four-word array header of the C interface");

}  // namespace vc
