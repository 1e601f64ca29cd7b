// The PSK31 family's constant tables: the varicode, the QPSK convolutional code, the Morse words
// of the keyed mode and the detector's filter taps.
#pragma once

#include <array>
#include <cstdint>

namespace vc {

// The varicode of each byte value, left-aligned, first bit in bit 15, zeros after it
// ('e', code 11, is 0xC000). Entries 128 to 255 are empty: only 7-bit text is sent or printed.
const std::array<uint16_t, 256>& varicodeTable();

// The QPSK symbol (phase step in quarter turns) for each 5-bit encoder register.
extern const std::array<uint8_t, 32> convSymbolTable;

// Morse words for ' ' to 'Z' (index toupper(c) - 32), two bits an element from the top:
// 01 dot, 10 dash, 11 letter space, 00 nothing.
const std::array<uint16_t, 59>& cwIdTable();

// Symmetric filters: the first half and the centre tap.
extern const std::array<double, 18> pskDecimationHalf;
extern const std::array<double, 33> pskMatchedHalfA;
extern const std::array<double, 33> pskMatchedHalfB;

}  // namespace vc
