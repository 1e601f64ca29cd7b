// Golay(23,12) decoding by syndrome table: every error pattern of up to three bits has its own
// syndrome, so the 2048 syndromes name the correction for every 23-bit word.
#pragma once

#include <array>
#include <cstdint>

namespace vc {

// g(x) = x^11 + x^10 + x^6 + x^5 + x^4 + x^2 + 1.
inline constexpr int32_t golayGenerator = 0xC75;

struct golayTables {
  std::array<int32_t, 2048> errorPattern{};
  std::array<int32_t, 2048> weight{};
};

// x modulo the generator: 0..2047.
int32_t golaySyndrome(int32_t x);
// Built once in the process, by whichever receiver needs them first.
const golayTables& golay();

// One word alignment of one time offset: gathers a bit per chirp period and decodes each
// completed 23-bit word, keeping the running average of the bits it had to correct.
struct chirpBitDecoder {
  static constexpr int32_t wordOffset = 0;
  static constexpr int32_t wordMask = 0;

  int32_t wordLength = 23;
  int32_t mask = wordMask;
  int32_t alignment = 0;
  int32_t slot = 0;
  int32_t bitCounter = 0;
  int32_t shiftRegister = 0;
  int32_t data = 0;
  double averageWeight = 2.0;

  void addBit(int32_t bit);
};

}  // namespace vc
