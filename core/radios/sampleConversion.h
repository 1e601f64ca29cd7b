#pragma once
// The per-sample conversions of the drivers' streaming threads, from each device's native sample
// layout to the chain's complex floats. They are the drivers' only per-sample loops, so they are
// compiled with the signal path, once per processor level.
#include <cstdint>

#include "runtime/buff.h"

namespace vc {

// Sample conversion of the streaming thread. Each writes n converted samples from src (native
// layout, interleaved I and Q) to dst and returns the largest |I| among them, in native units
// (unsigned bytes: |I - 128|).
float soapyConvertCS16(const int16_t* src, complexFloat* dst, uint64_t n, float scale) noexcept;
float soapyConvertCS8(const int8_t* src, complexFloat* dst, uint64_t n, float scale) noexcept;
float soapyConvertCU8(const uint8_t* src, complexFloat* dst, uint64_t n, float scale) noexcept;
float soapyConvertCF32(const float* src, complexFloat* dst, uint64_t n, float scale) noexcept;

// SDRplay blocks: separate I and Q arrays of n samples, each scaled into dst (interleaved);
// returns the largest |Q| in 16 bits, starting from peak (-32768 stays negative and never
// raises it).
int16_t sdrplayConvert(const int16_t* i, const int16_t* q, complexFloat* dst, uint64_t n, float scale,
                       int16_t peak) noexcept;

}  // namespace vc
