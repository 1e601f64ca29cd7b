// The samples every test driver delivers: pair j of the stream (counted from the driver's first
// block on, across starts) is (patternI(j), patternQ(j)) scaled to the driver's sample type.
#pragma once

#include <cstdint>

namespace vc::extio_test {

inline int32_t patternI(uint64_t j, int32_t amplitude) {
  const uint64_t span = 2 * static_cast<uint64_t>(amplitude) + 1;
  return static_cast<int32_t>((j * 37) % span) - amplitude;
}
inline int32_t patternQ(uint64_t j, int32_t amplitude) {
  const uint64_t span = 2 * static_cast<uint64_t>(amplitude) + 1;
  return amplitude - static_cast<int32_t>((j * 11) % span);
}
// Float drivers deliver the integer pattern divided by 32768 (exact in single precision).
inline float patternFloat(int32_t v) { return static_cast<float>(v) / 32768.0f; }

}  // namespace vc::extio_test
