/*
 * Decodes 23-bit Golay words by polynomial division: a word's remainder looks up the error pattern
 * to flip, and the number of flipped bits feeds a running average that shows whether an alignment
 * holds code words.
 */
#include "modes/chirp/golay.h"

#include <bit>
#include <mutex>

namespace vc {

int32_t golaySyndrome(int32_t x) {
  auto v = static_cast<uint32_t>(x);
  // Each pass cancels the highest set bit with the shifted generator until 11 bits remain: 0x800
  // becomes 0x800 ^ 0xC75 = 0x475.
  while (v >= 2048) {
    const int top = 31 - std::countl_zero(v);
    v ^= static_cast<uint32_t>(golayGenerator) << (top - 11);
  }
  return static_cast<int32_t>(v);
}

const golayTables& golay() {
  static golayTables tables;
  static std::once_flag built;
  std::call_once(built, [] {
    auto enter = [](uint32_t e) {
      const auto s = static_cast<std::size_t>(golaySyndrome(static_cast<int32_t>(e)));
      tables.errorPattern[s] = static_cast<int32_t>(e);
      tables.weight[s] = std::popcount(e);
    };
    // Patterns of 0 to 3 bits number 1 + 23 + 253 + 1771 = 2048, one per syndrome, so the loops
    // fill the whole table.
    enter(0);
    for (uint32_t i = 0; i < 23; ++i) {
      enter(1u << i);
      for (uint32_t j = i + 1; j < 23; ++j) {
        enter((1u << i) | (1u << j));
        for (uint32_t k = j + 1; k < 23; ++k) enter((1u << i) | (1u << j) | (1u << k));
      }
    }
  });
  return tables;
}

void chirpBitDecoder::addBit(int32_t bit) {
  shiftRegister = shiftRegister * 2 + bit;
  if (++bitCounter < wordLength) return;
  bitCounter = 0;
  int32_t v = shiftRegister - wordOffset;
  if (v < 0) v += 1 << 23;
  const int32_t x = (v ^ mask) & ((1 << 23) - 1);
  const golayTables& t = golay();
  const auto s = static_cast<std::size_t>(golaySyndrome(x));
  data = (x ^ t.errorPattern[s]) >> 11;
  // From the initial 2.0, error-free words bring this to 1.0, 0.5, 0.25.
  averageWeight = 0.5 * t.weight[s] + 0.5 * averageWeight;
  shiftRegister = 0;
}

}  // namespace vc
