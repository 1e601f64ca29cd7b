// The decoder's protocol constants and bit-level steps against wsjtx's ft8code and ft4code: the
// CRC-14, the LDPC parity checks, the Costas arrays and Gray maps, FT4's XOR sequence and the
// packing of the decoded bits, for a table of messages of every kind.
#include <gtest/gtest.h>

#include <array>
#include <cstdint>
#include <string>
#include <vector>

#include "modes/ft8/ft8Constants.h"
#include "modes/ft8/ldpc.h"
#include "modes/ft8Peers.h"

namespace {

using namespace vc::ft8;
namespace peers = vc::test::ft8;

// Each entry goes through both ft8code and ft4code, so a new one must be a message that both
// encode; peerEncoding throws when an expected heading is absent from the output.
const char* const messages[] = {
    "CQ K1ABC FN42",                      // standard
    "K1ABC W9XYZ EN37",
    "W9XYZ K1ABC -11",
    "K1ABC W9XYZ R-09",
    "K1ABC W9XYZ RR73",
    "TNX BOB 73 GL",                      // free text
    "123456789ABCDEF012",                 // telemetry
    "K1ABC W9XYZ 6A WI",                  // ARRL Field Day
    "K1ABC W9XYZ 579 WI",                 // ARRL RTTY Roundup
    "CQ G4ABC/P IO91",                    // EU VHF contest
    "CQ TEST K1ABC/R FN42",
    "CQ KH1/KH7Z",                        // non-standard calls
    "PJ4/K1ABC <W9XYZ>",
    "<YW18FIFA> W9XYZ -11",
    "K1ABC RR73; W9XYZ <KH1/KH7Z> -08",   // DXpedition
};

// One byte per bit, the layout in which the LDPC functions take a codeword.
std::vector<std::uint8_t> bitsOf(const std::string& s) {
  std::vector<std::uint8_t> b;
  for (char c : s) b.push_back(c == '1');
  return b;
}

// Packs the first bit into the top of byte 0, so "101" with n = 1 gives 0xA0. Unfilled bits stay
// zero, and n must be at least the bit count divided by 8, rounded up, because the writes are
// unchecked.
std::vector<std::uint8_t> bytesOf(const std::string& bits, std::size_t n) {
  std::vector<std::uint8_t> out(n, 0);
  for (std::size_t i = 0; i < bits.size(); ++i)
    if (bits[i] == '1') out[i / 8] |= static_cast<std::uint8_t>(0x80u >> (i % 8));
  return out;
}

struct protocolCase {
  const char* name;
  peers::encoding (*encode)(const std::string&);
  const protocolParams& params;
  int leadingRamp;  // FT4 sends a ramp symbol (tone 0) before and after
};

const protocolCase protocols[] = {{"FT8", peers::ft8code, ft8Params, 0},
                                  {"FT4", peers::ft4code, ft4Params, 1}};

TEST(ft8Codec, crc14OfTheSentBitsIsThePeersCrc) {
  for (const auto& p : protocols)
    for (const char* m : messages) {
      const peers::encoding e = p.encode(m);
      // The CRC covers the 77 bits as sent followed by five zero bits.
      const auto bytes = bytesOf(e.sent, 11);
      // The fifteenth character stays zero and ends the string.
      char crc[15] = {};
      // 82 is 77 + 5; the 11 bytes hold 88 bits, and those after the 77th are already zero.
      const std::uint16_t c = crc14(bytes.data(), 82);
      for (int i = 0; i < 14; ++i) crc[i] = (c >> (13 - i)) & 1 ? '1' : '0';
      EXPECT_EQ(std::string(crc), e.crc) << p.name << " " << m;
    }
}

TEST(ft8Codec, everyPeerCodewordSatisfiesEveryCheck) {
  for (const auto& p : protocols)
    for (const char* m : messages) {
      const auto cw = bitsOf(p.encode(m).codeword());
      // The size must hold before the next line, which hands over a bare pointer: 77 sent bits, 14
      // of CRC and 83 of parity make 174.
      ASSERT_EQ(cw.size(), std::size_t(codewordBits)) << p.name << " " << m;
      EXPECT_EQ(countParityErrors(cw.data()), 0) << p.name << " " << m;
    }
}

// 83 independent checks leave exactly the 91-dimensional code that the peers' codewords lie in;
// each bit sits in three checks.
TEST(ft8Codec, checksAreIndependentAndEachBitIsInThree) {
  // Each check becomes a bit mask over the codeword in three 64-bit words, so adding two checks
  // modulo 2 is three XORs. Bit 70, for example, is bit 6 of word 1.
  std::vector<std::array<std::uint64_t, 3>> rows;
  std::array<int, codewordBits> perBit{};
  for (const ldpcCheck& c : ldpcChecks) {
    EXPECT_TRUE(c.weight == 6 || c.weight == 7);
    std::array<std::uint64_t, 3> r{};
    for (int i = 0; i < c.weight; ++i) {
      r[c.bits[i] / 64] |= std::uint64_t(1) << (c.bits[i] % 64);
      ++perBit[c.bits[i]];
    }
    rows.push_back(r);
  }
  for (int n = 0; n < codewordBits; ++n) EXPECT_EQ(perBit[n], 3) << n;
  // Gauss-Jordan elimination modulo 2: rows before `rank` already own a pivot column, and the
  // search for the next pivot starts at `rank`.
  int rank = 0;
  for (int col = 0; col < codewordBits && rank < checkCount; ++col) {
    const std::uint64_t mask = std::uint64_t(1) << (col % 64);
    std::size_t pivot = rank;
    while (pivot < rows.size() && !(rows[pivot][col / 64] & mask)) ++pivot;
    // No remaining row has this column set, so it adds nothing to the rank.
    if (pivot == rows.size()) continue;
    std::swap(rows[pivot], rows[rank]);
    // Clears the column from every other row; the pivot row is skipped because XORing it with
    // itself would erase it.
    for (std::size_t r = 0; r < rows.size(); ++r)
      if (r != std::size_t(rank) && (rows[r][col / 64] & mask))
        for (int w = 0; w < 3; ++w) rows[r][w] ^= rows[rank][w];
    ++rank;
  }
  EXPECT_EQ(rank, checkCount);
  // The per-bit table must be the inverse of the check table: following an entry to its check and
  // position has to lead back to the same bit.
  for (int n = 0; n < codewordBits; ++n)
    for (const bitCheck& bc : ldpcBitChecks[n])
      EXPECT_EQ(ldpcChecks[bc.check].bits[bc.position], n);
}

TEST(ft8Codec, channelSymbolsFollowTheCostasArraysAndGrayMap) {
  for (const auto& p : protocols)
    for (const char* m : messages) {
      const peers::encoding e = p.encode(m);
      const auto cw = bitsOf(e.codeword());
      const protocolParams& q = p.params;
      // The frame ends with its last sync block, so that block's end gives the length without the
      // ramps.
      const int total = q.syncStart[q.syncBlocks - 1] + q.syncLength;
      // A position that neither loop below fills keeps its '?' and fails the comparison.
      std::string tones(static_cast<std::size_t>(total), '?');
      for (int s = 0; s < q.syncBlocks; ++s)
        for (int k = 0; k < q.syncLength; ++k)
          tones[q.syncStart[s] + k] = static_cast<char>('0' + q.costas[s][k]);
      for (int k = 0; k < q.dataSymbols; ++k) {
        int group = 0;
        // The first bit of a group is the most significant: 1, 1, 0 makes 6, the index into the
        // Gray map.
        for (int b = 0; b < q.bitsPerSymbol; ++b) group = 2 * group + cw[k * q.bitsPerSymbol + b];
        // A sync block precedes each run of 29 data symbols, so symbol k shifts by one block more
        // at every run. With blocks of 7, k = 28 lands at 35 and k = 29 at 43, leaving 36 to 42
        // for the middle block.
        tones[k + q.syncLength * (k / 29 + 1)] = static_cast<char>('0' + q.grayMap[group]);
      }
      if (p.leadingRamp) tones = "0" + tones + "0";
      EXPECT_EQ(tones, e.symbols) << p.name << " " << m;
    }
}

TEST(ft8Codec, ft4XorSequenceIsThePeersScramblingVector) {
  for (const char* m : messages) {
    const peers::encoding e = peers::ft4code(m);
    // Ten bytes hold 80 bits, so this also requires the last three bits of the sequence to be
    // zero.
    EXPECT_EQ(bytesOf(e.scrambler, 10),
              std::vector<std::uint8_t>(ft4XorSequence.begin(), ft4XorSequence.end()));
    auto sent = bytesOf(e.message, 10);
    // The same XOR applied again would restore the message.
    for (int i = 0; i < 10; ++i) sent[i] ^= ft4XorSequence[i];
    EXPECT_EQ(sent, bytesOf(e.sent, 10)) << m;
  }
}

TEST(ft8Codec, packBitsKeepsMessageAndCrcAndZeroesTheRest) {
  for (const char* m : messages) {
    const peers::encoding e = peers::ft8code(m);
    const auto cw = bitsOf(e.codeword());
    // Left uninitialised, so packBits has to write all 12 bytes itself: 91 bits of message and
    // CRC, then five zeros.
    std::uint8_t packed[12];
    packBits(cw.data(), packed);
    EXPECT_EQ(std::vector<std::uint8_t>(packed, packed + 12), bytesOf(e.sent + e.crc, 12)) << m;
  }
}

// Likelihoods of +-2 with every eighth bit (22 of them) pointing the wrong way at half that
// strength decode to the peer's codeword.
TEST(ft8Codec, ldpcRepairsEveryEighthBitFlipped) {
  for (const char* m : messages) {
    const auto cw = bitsOf(peers::ft8code(m).codeword());
    float L[codewordBits];
    // A positive likelihood stands for a one, a negative for a zero.
    for (int n = 0; n < codewordBits; ++n) L[n] = cw[n] ? 2.0f : -2.0f;
    // A one at bit 0 goes from 2 to -1, which reads as a weaker zero.
    for (int n = 0; n < codewordBits; n += 8) L[n] *= -0.5f;
    std::uint8_t bits[codewordBits];
    // Starts at a value that fails the check below, so the zero has to come from the decoder.
    int errors = -1;
    ldpcDecode(L, bits, errors);
    EXPECT_EQ(errors, 0) << m;
    EXPECT_EQ(std::vector<std::uint8_t>(bits, bits + codewordBits), cw) << m;
  }
}

TEST(ft8Codec, ldpcReportsErrorsForLikelihoodsOfNoCodeword) {
  float L[codewordBits];
  // A fixed starting state and unsigned wraparound give the same likelihoods on every run.
  std::uint32_t state = 12345;
  for (float& l : L) {
    state = state * 1664525u + 1013904223u;
    // The top byte, 0 to 255, maps to -4 up to just under 4, so both signs and many strengths
    // occur.
    l = static_cast<float>(static_cast<int>(state >> 24) - 128) / 32.0f;
  }
  std::uint8_t bits[codewordBits];
  int errors = -1;
  ldpcDecode(L, bits, errors);
  EXPECT_GT(errors, 0);
}

}  // namespace
