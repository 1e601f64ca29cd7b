#include "modes/ft8/ldpc.h"

#include <algorithm>
#include <bit>
#include <cstdint>

#include "modes/ft8/ft8Constants.h"

namespace vc::ft8 {

namespace {

// a when c holds, else b, chosen bitwise: a comparison that selects without a branch lets the
// message loops run as vectors, and the sign of a message is too unpredictable to branch on.
float choose(bool c, float a, float b) {
  const std::uint32_t mask = 0u - static_cast<std::uint32_t>(c);
  return std::bit_cast<float>((std::bit_cast<std::uint32_t>(a) & mask) |
                              (std::bit_cast<std::uint32_t>(b) & ~mask));
}

// Rational approximations of tanh and atanh, accurate enough for the messages and far cheaper.
float fastTanh(float x) {
  const float x2 = x * x;
  const float r = x * (945.0f + x2 * (105.0f + x2)) / (945.0f + x2 * (420.0f + x2 * 15.0f));
  return choose(x > 4.97f, 1.0f, choose(x < -4.97f, -1.0f, r));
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
  // Messages are kept by position in the check, then by check, so that every per-check step is a
  // plain loop over the 83 checks that runs as vectors. Positions past a check's weight hold a
  // bit-to-check message of exactly 1, which leaves the check's products unchanged.
  constexpr int positions = maxCheckWeight;
  constexpr float unused = 8.0f;  // fastTanh gives exactly 1 beyond 4.97
  float tanhArg[positions][checkCount];  // -(the bit's likelihood and its other checks) / 2
  float toc[positions][checkCount];      // bit to check
  float tov[positions][checkCount];      // check to bit
  std::fill(&tanhArg[0][0], &tanhArg[0][0] + positions * checkCount, unused);
  std::fill(&tov[0][0], &tov[0][0] + positions * checkCount, 0.0f);
  auto message = [&](const bitCheck& bc) -> float& { return tov[bc.position][bc.check]; };
  int minErrors = checkCount;

  for (int iteration = 0; iteration < ldpcIterations; ++iteration) {
    for (int n = 0; n < codewordBits; ++n) {
      const auto& c = ldpcBitChecks[static_cast<std::size_t>(n)];
      bits[n] = L[n] + message(c[0]) + message(c[1]) + message(c[2]) > 0.0f ? 1 : 0;
    }
    const int e = countParityErrors(bits);
    if (e < minErrors) {
      minErrors = e;
      if (e == 0) break;
    }

    for (int n = 0; n < codewordBits; ++n) {
      const auto& c = ldpcBitChecks[static_cast<std::size_t>(n)];
      const float t0 = message(c[0]), t1 = message(c[1]), t2 = message(c[2]);
      tanhArg[c[0].position][c[0].check] = -(L[n] + t1 + t2) / 2.0f;
      tanhArg[c[1].position][c[1].check] = -(L[n] + t0 + t2) / 2.0f;
      tanhArg[c[2].position][c[2].check] = -(L[n] + t0 + t1) / 2.0f;
    }
    for (int i = 0; i < positions; ++i)
      for (int m = 0; m < checkCount; ++m) toc[i][m] = fastTanh(tanhArg[i][m]);

    for (int i = 0; i < positions; ++i)
      for (int m = 0; m < checkCount; ++m) {
        float product = 1.0f;
        for (int j = 0; j < positions; ++j) product *= choose(j == i, 1.0f, toc[j][m]);
        tov[i][m] = -2.0f * fastAtanh(product);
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
