#include "radios/sampleConversion.h"

#include <algorithm>
#include <bit>

namespace vc {

namespace {

// Integer formats: offset is the value that means zero (128 for unsigned bytes).
template <class T>
float convertInteger(const T* src, complexFloat* dst, uint64_t n, float scale, int32_t offset) noexcept {
  float* o = reinterpret_cast<float*>(dst);
  int32_t peak = 0;
  for (uint64_t i = 0; i < 2 * n; i += 2) {
    const int32_t re = int32_t{src[i]} - offset;
    o[i] = static_cast<float>(re) * scale;
    o[i + 1] = static_cast<float>(int32_t{src[i + 1]} - offset) * scale;
    peak = std::max(peak, re < 0 ? -re : re);
  }
  return static_cast<float>(peak);
}

}  // namespace

float soapyConvertCS16(const int16_t* src, complexFloat* dst, uint64_t n, float scale) noexcept {
  return convertInteger(src, dst, n, scale, 0);
}

float soapyConvertCS8(const int8_t* src, complexFloat* dst, uint64_t n, float scale) noexcept {
  return convertInteger(src, dst, n, scale, 0);
}

float soapyConvertCU8(const uint8_t* src, complexFloat* dst, uint64_t n, float scale) noexcept {
  return convertInteger(src, dst, n, scale, 128);
}

float soapyConvertCF32(const float* src, complexFloat* dst, uint64_t n, float scale) noexcept {
  float* o = reinterpret_cast<float*>(dst);
  // Magnitudes compared as their bit patterns: an integer maximum, which the compiler vectorises.
  uint32_t peak = 0;
  for (uint64_t i = 0; i < 2 * n; i += 2) {
    o[i] = src[i] * scale;
    o[i + 1] = src[i + 1] * scale;
    peak = std::max(peak, std::bit_cast<uint32_t>(src[i]) & 0x7fffffffu);
  }
  return std::bit_cast<float>(peak);
}

int16_t sdrplayConvert(const int16_t* i, const int16_t* q, complexFloat* dst, uint64_t n, float scale,
                       int16_t peak) noexcept {
  // The interleaved float view keeps the loop in vector registers.
  float* d = reinterpret_cast<float*>(dst);
  for (uint64_t j = 0; j < n; ++j) {
    const int16_t qv = q[j];
    d[2 * j] = scale * static_cast<float>(i[j]);
    d[2 * j + 1] = scale * static_cast<float>(qv);
    peak = std::max(peak, static_cast<int16_t>(qv < 0 ? -qv : qv));
  }
  return peak;
}

}  // namespace vc
