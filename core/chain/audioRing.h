// Samples of the audio rings that a sound callback and the channels share without a lock (the
// microphone rings, the channels' output rings). Each sample is read and written as a relaxed
// atomic: the sides order nothing by the samples themselves (the published position words do
// that), they only must not tear or race in the language's terms. On x86-64 a relaxed access is
// a plain move.
#pragma once

#include <atomic>
#include <cstdint>

#include "runtime/buff.h"

namespace vc {

inline float loadSample(const float& sample) noexcept {
  return std::atomic_ref<float>(const_cast<float&>(sample)).load(std::memory_order_relaxed);
}

inline void storeSample(float& sample, float value) noexcept {
  std::atomic_ref<float>(sample).store(value, std::memory_order_relaxed);
}

inline void fillRing(const buff<float>& ring, float value) noexcept {
  for (std::uint64_t i = 0; i < ring.count; ++i) storeSample(ring[i], value);
}

}  // namespace vc
