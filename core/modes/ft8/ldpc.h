// LDPC(174,91) sum-product decoding, the parity test, the packing of the decoded bits and their
// CRC-14.
#pragma once

#include <cstdint>

namespace vc::ft8 {

inline constexpr int ldpcIterations = 25;

// Decodes codewordBits likelihoods (positive: bit 1) into bits (0 or 1). errors receives the
// fewest unsatisfied checks seen; the bits are those of the last hard decision, a codeword when
// errors is 0.
void ldpcDecode(const float* L, std::uint8_t* bits, int& errors);

// Number of checks whose bits XOR to 1.
int countParityErrors(const std::uint8_t* bits);

// The 91 message and CRC bits, most significant first, into 12 bytes; the 5 bits after them
// are 0.
void packBits(const std::uint8_t* bits, std::uint8_t* bytes);

// CRC-14 (polynomial 0x2757, register 0, no final XOR) of the first numBits bits of bytes,
// most significant bit first.
std::uint16_t crc14(const std::uint8_t* bytes, int numBits);

}  // namespace vc::ft8
