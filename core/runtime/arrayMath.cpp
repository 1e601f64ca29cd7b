// The loops are written so that GCC vectorises them at -O3 in every build without changing a
// single result: only correctly rounded IEEE operations (no contraction into FMA, no reciprocal
// tricks), complex elements handled as float pairs, and peak searches kept in separate lanes,
// which is exact because the maximum does not depend on the order of its inputs. Loops with a
// square root use SSE intrinsics four elements at a time: the compiler will not vectorise a
// square root while errno must be set for negative inputs.
//
// Complex products are written with explicit vectors of complex elements: GCC 12's loop
// vectoriser turns the scalar form into fused multiply-add/subtract instructions in the avx2
// build even with -ffp-contract=off, which changes the last bit. The elements short of a whole
// vector go through the same vector code in a zero-padded copy, so no scalar loop is left for
// the vectoriser to rewrite.

#include "runtime/arrayMath.h"

#include <cmath>
#include <cstddef>
#include <cstdint>
#include <cstring>

#include <immintrin.h>

namespace vc {

namespace {

// A vector of complex elements (re, im, re, im, ...): four in the avx builds, two in the
// baseline, where a wider generic vector would be split poorly. Every element goes through the
// same operations either way, so the width changes no result.
#ifdef __AVX__
using complexVec = float __attribute__((vector_size(32)));
inline complexVec realParts(const complexVec& x) {
  return __builtin_shufflevector(x, x, 0, 0, 2, 2, 4, 4, 6, 6);
}
inline complexVec imagParts(const complexVec& x) {
  return __builtin_shufflevector(x, x, 1, 1, 3, 3, 5, 5, 7, 7);
}
inline complexVec swapParts(const complexVec& x) {
  return __builtin_shufflevector(x, x, 1, 0, 3, 2, 5, 4, 7, 6);
}
#else
using complexVec = float __attribute__((vector_size(16)));
inline complexVec realParts(const complexVec& x) {
  return __builtin_shufflevector(x, x, 0, 0, 2, 2);
}
inline complexVec imagParts(const complexVec& x) {
  return __builtin_shufflevector(x, x, 1, 1, 3, 3);
}
inline complexVec swapParts(const complexVec& x) {
  return __builtin_shufflevector(x, x, 1, 0, 3, 2);
}
#endif

constexpr std::size_t vecComplex = sizeof(complexVec) / sizeof(complexFloat);

inline complexVec load(const complexFloat* p) {
  complexVec v;
  std::memcpy(&v, p, sizeof v);
  return v;
}

inline void store(complexFloat* p, const complexVec& v) {
  std::memcpy(static_cast<void*>(p), &v, sizeof v);
}

// The first k (below a vector's worth) elements, the rest zero.
inline complexVec loadPart(const complexFloat* p, std::size_t k) {
  complexVec v = {};
  std::memcpy(&v, p, k * sizeof(complexFloat));
  return v;
}

inline void storePart(complexFloat* p, const complexVec& v, std::size_t k) {
  std::memcpy(static_cast<void*>(p), &v, k * sizeof(complexFloat));
}

inline complexVec broadcast(complexFloat s) {
  complexVec v;
  for (std::size_t i = 0; i < vecComplex; ++i) {
    v[2 * i] = s.real();
    v[2 * i + 1] = s.imag();
  }
  return v;
}

// (ar br - ai bi, ar bi + ai br) for every pair; the subtraction is the addition of the product
// negated, which IEEE arithmetic defines as the same operation.
inline complexVec complexProduct(const complexVec& x, const complexVec& y) {
  complexVec sign;
  for (std::size_t i = 0; i < vecComplex; ++i) {
    sign[2 * i] = -1.0f;
    sign[2 * i + 1] = 1.0f;
  }
  return realParts(x) * y + (imagParts(x) * swapParts(y)) * sign;
}

float* floats(const cbuff& b) { return reinterpret_cast<float*>(b.data); }

constexpr std::size_t peakLanes = 8;

// The larger of the running value and a new power; a NaN power never wins.
inline float keepLarger(float running, float p) { return p > running ? p : running; }

float largestPower(const float* s, std::size_t n) {
  float lane[peakLanes] = {};
  std::size_t i = 0;
  for (; i + peakLanes <= n; i += peakLanes)
    for (std::size_t j = 0; j < peakLanes; ++j) {
      float re = s[2 * (i + j)], im = s[2 * (i + j) + 1];
      lane[j] = keepLarger(lane[j], re * re + im * im);
    }
  float peak = 0.0f;
  for (float l : lane) peak = keepLarger(peak, l);
  for (; i < n; ++i) peak = keepLarger(peak, s[2 * i] * s[2 * i] + s[2 * i + 1] * s[2 * i + 1]);
  return peak;
}

// True when the two float ranges share memory without being the same range; in-place use
// (identical ranges) is safe four elements at a time, a shifted overlap is not.
bool partlyOverlaps(const float* s, std::size_t sourceFloats, const float* d,
                    std::size_t destinationFloats) {
  auto sb = reinterpret_cast<std::uintptr_t>(s), db = reinterpret_cast<std::uintptr_t>(d);
  return sb != db && sb < db + destinationFloats * sizeof(float) &&
         db < sb + sourceFloats * sizeof(float);
}

// Four complex elements as separate vectors of real and imaginary parts.
inline void loadSplit(const float* s, __m128& re, __m128& im) {
  __m128 lo = _mm_loadu_ps(s), hi = _mm_loadu_ps(s + 4);
  re = _mm_shuffle_ps(lo, hi, _MM_SHUFFLE(2, 0, 2, 0));
  im = _mm_shuffle_ps(lo, hi, _MM_SHUFFLE(3, 1, 3, 1));
}

inline void storeInterleaved(float* d, __m128 re, __m128 im) {
  _mm_storeu_ps(d, _mm_unpacklo_ps(re, im));
  _mm_storeu_ps(d + 4, _mm_unpackhi_ps(re, im));
}

// Limits every element to magnitude 1. Division by exactly 1 leaves a sample as it is, so one
// branch-free form serves samples inside and outside the unit circle.
void limitElements(const float* s, float* d, std::size_t n) {
  std::size_t i = 0;
  if (!partlyOverlaps(s, 2 * n, d, 2 * n)) {
    const __m128 one = _mm_set1_ps(1.0f);
    for (; i + 4 <= n; i += 4) {
      __m128 re, im;
      loadSplit(s + 2 * i, re, im);
      __m128 p = _mm_add_ps(_mm_mul_ps(re, re), _mm_mul_ps(im, im));
      __m128 above = _mm_cmpgt_ps(p, one);
      __m128 m = _mm_or_ps(_mm_and_ps(above, _mm_sqrt_ps(p)), _mm_andnot_ps(above, one));
      storeInterleaved(d + 2 * i, _mm_div_ps(re, m), _mm_div_ps(im, m));
    }
  }
  for (; i < n; ++i) {
    float re = s[2 * i], im = s[2 * i + 1];
    float p = re * re + im * im;
    float m = p > 1.0f ? std::sqrt(p) : 1.0f;
    d[2 * i] = re / m;
    d[2 * i + 1] = im / m;
  }
}

void magnitudes(const float* s, float* d, std::size_t n) {
  std::size_t i = 0;
  if (!partlyOverlaps(s, 2 * n, d, n)) {
    for (; i + 4 <= n; i += 4) {
      __m128 re, im;
      loadSplit(s + 2 * i, re, im);
      _mm_storeu_ps(d + i, _mm_sqrt_ps(_mm_add_ps(_mm_mul_ps(re, re), _mm_mul_ps(im, im))));
    }
  }
  for (; i < n; ++i) d[i] = std::sqrt(s[2 * i] * s[2 * i] + s[2 * i + 1] * s[2 * i + 1]);
}

float largestValue(const float* v, std::size_t n) {
  float lane[peakLanes] = {};
  std::size_t i = 0;
  for (; i + peakLanes <= n; i += peakLanes)
    for (std::size_t j = 0; j < peakLanes; ++j) lane[j] = keepLarger(lane[j], v[i + j]);
  float peak = 0.0f;
  for (float l : lane) peak = keepLarger(peak, l);
  for (; i < n; ++i) peak = keepLarger(peak, v[i]);
  return peak;
}

}  // namespace

cbuff multiplyInto(cbuff a, cbuff b, cbuff dst) {
  const complexFloat* x = a.data;
  const complexFloat* y = b.data;
  complexFloat* d = dst.data;
  std::size_t i = 0;
  for (; i + vecComplex <= a.count; i += vecComplex) store(d + i, complexProduct(load(x + i), load(y + i)));
  if (std::size_t k = a.count - i)
    storePart(d + i, complexProduct(loadPart(x + i, k), loadPart(y + i, k)), k);
  return dst;
}

cbuff multiplyAccumulate(cbuff a, cbuff b, cbuff dst) {
  const complexFloat* x = a.data;
  const complexFloat* y = b.data;
  complexFloat* d = dst.data;
  std::size_t i = 0;
  for (; i + vecComplex <= a.count; i += vecComplex)
    store(d + i, load(d + i) + complexProduct(load(x + i), load(y + i)));
  if (std::size_t k = a.count - i)
    storePart(d + i, loadPart(d + i, k) + complexProduct(loadPart(x + i, k), loadPart(y + i, k)), k);
  return dst;
}

cbuff sumOfProducts(const complexFloat* const* a, const complexFloat* const* b, std::size_t terms,
                    cbuff dst) {
  complexFloat* d = dst.data;
  const std::size_t n = dst.count;
  const auto full = [](const complexFloat* p) { return load(p); };
  auto sumAt = [&](std::size_t i, auto loadAt) {
    complexVec sum = {};
    if (terms > 0) sum = complexProduct(loadAt(a[0] + i), loadAt(b[0] + i));
    for (std::size_t t = 1; t < terms; ++t)
      sum = sum + complexProduct(loadAt(a[t] + i), loadAt(b[t] + i));
    return sum;
  };
  std::size_t i = 0;
  // Two vectors a step, summed apart: the additions of one element stay in term order, while
  // the two chains of dependent additions overlap.
  for (; i + 2 * vecComplex <= n; i += 2 * vecComplex) {
    complexVec low = {}, high = {};
    if (terms > 0) {
      low = complexProduct(load(a[0] + i), load(b[0] + i));
      high = complexProduct(load(a[0] + i + vecComplex), load(b[0] + i + vecComplex));
    }
    for (std::size_t t = 1; t < terms; ++t) {
      low = low + complexProduct(load(a[t] + i), load(b[t] + i));
      high = high + complexProduct(load(a[t] + i + vecComplex), load(b[t] + i + vecComplex));
    }
    store(d + i, low);
    store(d + i + vecComplex, high);
  }
  for (; i + vecComplex <= n; i += vecComplex) store(d + i, sumAt(i, full));
  if (std::size_t k = n - i)
    storePart(d + i, sumAt(i, [k](const complexFloat* p) { return loadPart(p, k); }), k);
  return dst;
}

cbuff multiplyInto(cbuff a, complexFloat s, cbuff dst) {
  const complexFloat* x = a.data;
  complexFloat* d = dst.data;
  const complexVec y = broadcast(s);
  std::size_t i = 0;
  for (; i + vecComplex <= a.count; i += vecComplex) store(d + i, complexProduct(load(x + i), y));
  if (std::size_t k = a.count - i) storePart(d + i, complexProduct(loadPart(x + i, k), y), k);
  return dst;
}

cbuff multiply(cbuff a, complexFloat s) { return multiplyInto(a, s, cbuff(a.count)); }

cbuff multiplyInto(cbuff a, float s, cbuff dst) {
  const float* x = floats(a);
  float* d = floats(dst);
  for (std::size_t i = 0; i < 2 * a.count; ++i) d[i] = x[i] * s;
  return dst;
}

cbuff multiplyInto(cbuff a, fbuff b, cbuff dst) {
  const float* x = floats(a);
  const float* y = b.data;
  float* d = floats(dst);
  for (std::size_t i = 0; i < a.count; ++i) {
    float g = y[i];
    d[2 * i] = x[2 * i] * g;
    d[2 * i + 1] = x[2 * i + 1] * g;
  }
  return dst;
}

cbuff multiply(cbuff a, fbuff b) { return multiplyInto(a, b, cbuff(a.count)); }

fbuff multiplyInto(fbuff a, fbuff b, fbuff dst) {
  const float* x = a.data;
  const float* y = b.data;
  float* d = dst.data;
  for (std::size_t i = 0; i < a.count; ++i) d[i] = x[i] * y[i];
  return dst;
}

fbuff multiply(fbuff a, fbuff b) { return multiplyInto(a, b, fbuff(a.count)); }

fbuff multiplyInto(fbuff a, float s, fbuff dst) {
  const float* x = a.data;
  float* d = dst.data;
  for (std::size_t i = 0; i < a.count; ++i) d[i] = s * x[i];
  return dst;
}

cbuff addInto(cbuff a, cbuff b, cbuff dst) {
  const float* x = floats(a);
  const float* y = floats(b);
  float* d = floats(dst);
  for (std::size_t i = 0; i < 2 * a.count; ++i) d[i] = x[i] + y[i];
  return dst;
}

cbuff add(cbuff a, cbuff b) { return addInto(a, b, cbuff(a.count)); }

fbuff addInto(fbuff a, fbuff b, fbuff dst) {
  const float* x = a.data;
  const float* y = b.data;
  float* d = dst.data;
  for (std::size_t i = 0; i < a.count; ++i) d[i] = x[i] + y[i];
  return dst;
}

cbuff limitMagnitude(cbuff src, cbuff dst) {
  limitElements(floats(src), floats(dst), src.count);
  return dst;
}

float limitMagnitudePeak(cbuff src, cbuff dst) {
  float peak = largestPower(floats(src), src.count);
  limitElements(floats(src), floats(dst), src.count);
  return std::sqrt(peak);
}

float magnitudeInto(cbuff src, fbuff dst) {
  magnitudes(floats(src), dst.data, src.count);
  return largestValue(dst.data, src.count);
}

cbuff conjugateInto(cbuff src, cbuff dst) {
  const float* s = floats(src);
  float* d = floats(dst);
  for (std::size_t i = 0; i < src.count; ++i) {
    d[2 * i] = s[2 * i];
    d[2 * i + 1] = -s[2 * i + 1];
  }
  return dst;
}

cbuff conjugate(cbuff src) { return conjugateInto(src, cbuff(src.count)); }

cbuff reverseInto(cbuff src, cbuff dst) {
  const std::size_t n = src.count;
  complexFloat* s = src.data;
  complexFloat* d = dst.data;
  for (std::size_t i = 0; i < n / 2; ++i) {
    complexFloat low = s[i], high = s[n - 1 - i];
    d[i] = high;
    d[n - 1 - i] = low;
  }
  // The middle element of an odd count stays in place; it must still reach a separate destination.
  if (n % 2) d[n / 2] = s[n / 2];
  return dst;
}

cbuff reverse(cbuff src) { return reverseInto(src, cbuff(src.count)); }

cbuff rotate(cbuff src, unsigned n) {
  const std::uint64_t count = src.count;
  cbuff result(count);
  if (count == 0) return result;
  // A shift by the whole count or more wraps around like any circular shift.
  const std::uint64_t k = n % count;
  src.copyTo(0, count - k, result, k);
  src.copyTo(count - k, k, result, 0);
  return result;
}

fbuff logPower(cbuff src) {
  const float* s = floats(src);
  fbuff out(src.count);
  for (std::size_t i = 0; i < src.count; ++i) {
    float p = s[2 * i] * s[2 * i] + s[2 * i + 1] * s[2 * i + 1];
    out.data[i] = static_cast<float>(std::log10(static_cast<double>(p) + 1e-38));
  }
  return out;
}

fbuff log10Into(fbuff src, fbuff dst) {
  for (std::size_t i = 0; i < src.count; ++i) dst.data[i] = std::log10(src.data[i]);
  return dst;
}

fbuff powerInto(cbuff src, float scale) {
  const float* s = floats(src);
  fbuff out(src.count);
  float* d = out.data;
  for (std::size_t i = 0; i < src.count; ++i) {
    float p = (s[2 * i] * s[2 * i] + s[2 * i + 1] * s[2 * i + 1]) * scale;
    d[i] = static_cast<float>(static_cast<double>(p) + 1e-38);
  }
  return out;
}

float peakMagnitude(cbuff src) { return std::sqrt(largestPower(floats(src), src.count)); }

float peakPower(cbuff src) { return largestPower(floats(src), src.count); }

}  // namespace vc
