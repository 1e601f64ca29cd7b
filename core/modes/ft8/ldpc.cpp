#include "modes/ft8/ldpc.h"

#include <algorithm>

#include "modes/ft8/ft8Constants.h"

namespace vc::ft8 {

namespace {

// Rational approximations of tanh and atanh, accurate enough for the messages and far cheaper.
float fastTanh(float x) {
  if (x < -4.97f) return -1.0f;
  if (x > 4.97f) return 1.0f;
  const float x2 = x * x;
  return x * (945.0f + x2 * (105.0f + x2)) / (945.0f + x2 * (420.0f + x2 * 15.0f));
}

float fastAtanh(float x) {
  const float x2 = x * x;
  return x * (945.0f + x2 * (-735.0f + x2 * 64.0f)) / (945.0f + x2 * (-1050.0f + x2 * 225.0f));
}

}  // namespace

int countParityErrors(const std::uint8_t* bits) {
  int errors = 0;
  for (const ldpcCheck& c : ldpcChecks) {
    std::uint8_t x = 0;
    for (int i = 0; i < c.weight; ++i) x ^= bits[c.bits[static_cast<std::size_t>(i)]];
    errors += x;
  }
  return errors;
}

void ldpcDecode(const float* L, std::uint8_t* bits, int& errors) {
  float toc[checkCount][maxCheckWeight];  // bit to check, by check and position in it
  float tov[codewordBits][checksPerBit];  // check to bit, by bit and its n-th check
  std::fill(&tov[0][0], &tov[0][0] + codewordBits * checksPerBit, 0.0f);
  int minErrors = checkCount;

  for (int iteration = 0; iteration < ldpcIterations; ++iteration) {
    for (int n = 0; n < codewordBits; ++n)
      bits[n] = L[n] + tov[n][0] + tov[n][1] + tov[n][2] > 0.0f ? 1 : 0;
    const int e = countParityErrors(bits);
    if (e < minErrors) {
      minErrors = e;
      if (e == 0) break;
    }

    for (int n = 0; n < codewordBits; ++n)
      for (int j = 0; j < checksPerBit; ++j) {
        float t = L[n];
        for (int other = 0; other < checksPerBit; ++other)
          if (other != j) t += tov[n][other];
        const bitCheck& bc = ldpcBitChecks[static_cast<std::size_t>(n)][static_cast<std::size_t>(j)];
        toc[bc.check][bc.position] = fastTanh(-t / 2.0f);
      }

    for (int n = 0; n < codewordBits; ++n)
      for (int j = 0; j < checksPerBit; ++j) {
        const bitCheck& bc = ldpcBitChecks[static_cast<std::size_t>(n)][static_cast<std::size_t>(j)];
        const ldpcCheck& c = ldpcChecks[bc.check];
        float product = 1.0f;
        for (int i = 0; i < c.weight; ++i)
          if (i != bc.position) product *= toc[bc.check][i];
        tov[n][j] = -2.0f * fastAtanh(product);
      }
  }
  errors = minErrors;
}

void packBits(const std::uint8_t* bits, std::uint8_t* bytes) {
  std::fill(bytes, bytes + 12, std::uint8_t{0});
  for (int i = 0; i < messageBits; ++i)
    if (bits[i]) bytes[i / 8] |= static_cast<std::uint8_t>(0x80u >> (i % 8));
}

std::uint16_t crc14(const std::uint8_t* bytes, int numBits) {
  constexpr unsigned top = 1u << 13;
  unsigned remainder = 0;
  for (int i = 0; i < numBits; ++i) {
    if (i % 8 == 0) remainder ^= static_cast<unsigned>(bytes[i / 8]) << 6;
    remainder = (remainder & top) ? (remainder << 1) ^ crc14Polynomial : remainder << 1;
  }
  return static_cast<std::uint16_t>(remainder & (2 * top - 1));
}

}  // namespace vc::ft8
