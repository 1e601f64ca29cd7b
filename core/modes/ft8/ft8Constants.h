// The published constants of FT8 and FT4 and the decoder's own parameters for each protocol.
// Tone numbers, bit positions and check numbers count from 0.
#pragma once

#include <array>
#include <cstdint>

namespace vc::ft8 {

// LDPC(174,91): 91 message and CRC bits followed by 83 parity bits; 83 checks of 6 or 7 bits,
// each bit in exactly 3 checks.
inline constexpr int codewordBits = 174;
inline constexpr int messageBits = 91;
inline constexpr int checkCount = 83;
inline constexpr int maxCheckWeight = 7;
inline constexpr int checksPerBit = 3;

struct ldpcCheck {
  std::uint8_t weight;
  std::array<std::uint8_t, maxCheckWeight> bits;  // bits[weight..] unused
};

extern const std::array<ldpcCheck, checkCount> ldpcChecks;

// For each bit, the checks it takes part in and its position in each: the transpose of
// ldpcChecks, built from it.
struct bitCheck {
  std::uint8_t check;
  std::uint8_t position;
};
extern const std::array<std::array<bitCheck, checksPerBit>, codewordBits> ldpcBitChecks;

// CRC-14 over the 77 message bits followed by five zero bits.
inline constexpr unsigned crc14Polynomial = 0x2757;

// FT4 sends its 77 message bits XORed with this sequence (the low 3 bits of the last byte are 0).
extern const std::array<std::uint8_t, 10> ft4XorSequence;

// Everything the candidate search, the likelihoods and the results need to know of a protocol.
struct protocolParams {
  int sampleCapacity;
  float binsDivisor;       // numBins := (int)(sampleRate / binsDivisor), in single precision
  float toneSpacing;       // Hz; also the symbol rate
  float timeCorrection;    // s, added to the result's time
  float snrCorrection;     // dB, added to the result's SNR
  int syncBlocks;          // Costas patterns per transmission
  int syncLength;          // symbols per pattern
  std::array<std::array<std::uint8_t, 7>, 4> costas;  // [sync block][symbol], first syncLength used
  std::array<int, 4> syncStart;  // symbol of each pattern, from the first sync symbol
  int timeMin;             // first time offset searched, blocks
  int timeEndMargin;       // time offsets searched end before numBlocks - timeEndMargin
  int tones;               // frequency offsets searched end before numBins - tones
  int dataSymbols;
  int bitsPerSymbol;
  std::array<std::uint8_t, 8> grayMap;  // tone of each bit group, first 2^bitsPerSymbol used
  bool xorMessage;         // the message bits are sent XORed with ft4XorSequence
};

extern const protocolParams ft8Params;
extern const protocolParams ft4Params;

}  // namespace vc::ft8
