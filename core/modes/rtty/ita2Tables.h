// ITA2 (Baudot): the receiver's table of characters by shift and code, and the transmitter's
// table of codes by character.
#pragma once

#include <array>
#include <cstdint>

namespace vc {

constexpr unsigned char figsCode = 0x0E;
constexpr unsigned char ltrsCode = 0x0F;

// The 32 letters-shift characters by code, then the 32 figures-shift ones; the shift characters
// themselves stand as figsCode and ltrsCode.
extern const std::array<unsigned char, 64> ita2Table;

// By the character's byte: ((code | 32) << 3) | shift, shift 0 letters, 1 figures, 2 both.
// Characters without a code hold code 0 valid in both shifts.
const std::array<uint32_t, 256>& baudotTable();

}  // namespace vc
