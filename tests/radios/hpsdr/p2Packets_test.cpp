// The protocol-2 packet bytes against the packet layouts written out here from the protocol
// description: each expected packet starts as zeros and gets its fields at their offsets,
// multi-byte fields high byte first. Phase words are checked against exact integer rounding.
#include "radios/hpsdr/p2Packets.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <initializer_list>
#include <utility>
#include <vector>

namespace {

using namespace vc::p2;
using Bytes = std::vector<uint8_t>;

// A field: its first byte and its bytes.
struct Field {
  std::size_t at;
  Bytes bytes;
};

// The casts keep only the low 16 bits, so a larger value would lose its top silently: 1025 gives
// 04 01, while 65537 would give 00 01.
Bytes be16(uint32_t v) { return {uint8_t(v >> 8), uint8_t(v)}; }
Bytes be32(uint32_t v) { return {uint8_t(v >> 24), uint8_t(v >> 16), uint8_t(v >> 8), uint8_t(v)}; }

// A field that overlaps an earlier one replaces its bytes, so the order of the list matters there.
// A field reaching past the size throws from at() instead of widening the packet.
Bytes layout(std::size_t size, const std::vector<Field>& fields) {
  Bytes b(size, 0);
  for (const auto& f : fields)
    for (std::size_t k = 0; k < f.bytes.size(); ++k) b.at(f.at + k) = f.bytes[k];
  return b;
}

// Sent packets are written over a buffer full of 0xAA: every byte not named must come out zero.
template <class Write>
Bytes written(std::size_t size, Write&& write) {
  // The 16 extra bytes are a guard zone: a writer that runs slightly too far changes them instead
  // of memory outside the vector.
  Bytes b(size + 16, 0xAA);
  write(b.data());
  for (std::size_t k = size; k < b.size(); ++k) EXPECT_EQ(b[k], 0xAA) << "wrote past the packet at " << k;
  // The guard bytes must go before the return, since comparing vectors also compares their sizes.
  b.resize(size);
  return b;
}

// round(hz x 2^32 / clock), half away from zero, modulo 2^32, in exact integer arithmetic.
uint32_t exactPhaseWord(int64_t hz, int64_t clock) {
  // The shift is 33 rather than 32 because the fraction is doubled, which lets the half be added
  // as a whole clock before the division truncates. A frequency of 2^40 Hz becomes 2^73 here,
  // hence the 128-bit type.
  const __int128 n = static_cast<__int128>(hz < 0 ? -hz : hz) << 33;
  const __int128 magnitude = (n + clock) / (2 * static_cast<__int128>(clock));
  // Rounding is done on the magnitude and the sign put back last, so halves go away from zero on
  // both sides. The unsigned casts then wrap: -1000 Hz at 122.88 MHz is -34952.53, rounded to
  // -34953, which becomes 0xFFFF7777.
  return static_cast<uint32_t>(static_cast<uint64_t>(hz < 0 ? -magnitude : magnitude));
}

TEST(p2Packets, generalPacketAnnouncesThePortsAndWideband) {
  const Bytes expected = layout(60, {{4, {0x00}},
                                     {5, be16(1025)},
                                     {7, be16(1026)},
                                     {9, be16(1027)},
                                     {11, be16(1025)},
                                     {13, be16(1028)},
                                     {15, be16(1029)},
                                     {17, be16(1035)},
                                     {19, be16(1026)},
                                     {21, be16(1027)},
                                     {23, {0x01}},
                                     {24, be16(512)},
                                     {26, {16}},
                                     {27, {20}},
                                     {28, {32}},
                                     {37, {0x08}},
                                     {58, {0x01, 0x03}}});
  // Bytes missing from the list, the first four among them, are checked too: they must be written
  // as zero over the 0xAA fill.
  EXPECT_EQ(written(60, [](uint8_t* b) { writeGeneral(b); }), expected);
}

TEST(p2Packets, transmitterPacketIsTheFixedTemplate) {
  const Bytes expected = layout(60, {{4, {1}},
                                     {5, {0xB8}},
                                     {7, be16(600)},
                                     {9, {25}},
                                     {10, {50}},
                                     {11, be16(310)},
                                     {13, {20}},
                                     {14, be16(192)},
                                     {50, {0x04}},
                                     {51, {23}},
                                     {57, {0x1F, 0x1F, 0x1F}}});
  EXPECT_EQ(written(60, [](uint8_t* b) { writeTransmitterSpecific(b); }), expected);
}

TEST(p2Packets, ddcPacketEnablesTheRecordsAndRatesEveryHardwareDdc) {
  struct Case {
    const char* what;
    int32_t records, maxHw, rate;
    uint8_t enable0, enable1;
    int32_t blocks;
    uint32_t kHz;
  };
  // The enable bits follow the record count and fill from bit 0 of the first byte, so ten records
  // give FF 03, and above sixteen they stay full. The number of blocks follows maxHw instead,
  // limited to 0 through 80. The rate is cut to whole kHz: 44100 gives 44.
  const std::vector<Case> cases{
      {"one receiver at 192k", 1, 1, 192000, 0x01, 0x00, 1, 192},
      {"two of four at 384k", 2, 4, 384000, 0x03, 0x00, 4, 384},
      {"eight", 8, 8, 48000, 0xFF, 0x00, 8, 48},
      {"ten", 10, 10, 96000, 0xFF, 0x03, 10, 96},
      {"sixteen at 1536k", 16, 16, 1536000, 0xFF, 0xFF, 16, 1536},
      {"rate in whole kHz", 1, 1, 44100, 0x01, 0x00, 1, 44},
      {"no record", 0, 2, 48000, 0x00, 0x00, 2, 48},
      {"more records than enable bits", 20, 20, 48000, 0xFF, 0xFF, 20, 48},
      {"more DDCs than phase words", 100, 100, 48000, 0xFF, 0xFF, 80, 48},
      {"negative counts", -3, -1, 48000, 0x00, 0x00, 0, 48},
  };
  for (const auto& c : cases) {
    std::vector<Field> fields{{4, {2}}, {7, {c.enable0}}, {8, {c.enable1}}};
    for (int32_t i = 0; i < c.blocks; ++i) {
      // Blocks are six bytes apart, so the last possible one, i = 79, starts at 491 and ends at
      // 496. Its bytes 3 and 4 get no field and must stay zero.
      const std::size_t at = 17 + 6 * static_cast<std::size_t>(i);
      fields.push_back({at, {0x00}});
      fields.push_back({at + 1, be16(c.kHz)});
      fields.push_back({at + 5, {24}});
    }
    EXPECT_EQ(written(1444, [&](uint8_t* b) { writeDdcSpecific(b, c.records, c.maxHw, c.rate); }), layout(1444, fields))
        << c.what;
  }
  // One block spelled out by hand, so that a mistake shared by be16 and the field list can't hide:
  // 192 is 0x00C0.
  const Bytes one = written(1444, [](uint8_t* b) { writeDdcSpecific(b, 1, 1, 192000); });
  EXPECT_EQ(Bytes(one.begin() + 17, one.begin() + 23), (Bytes{0x00, 0x00, 0xC0, 0x00, 0x00, 24}));
}

TEST(p2Packets, phaseWordsRoundAndWrap) {
  struct Case {
    int64_t hz;
    int32_t clock;
  };
  // Half the clock lands on 0x80000000 and the full clock wraps to 0. Three clocks plus 5 Hz must
  // give the same word as 5 Hz, and with a clock of 1 every whole frequency is a number of full
  // turns, so 0.
  const std::vector<Case> cases{
      {7074000, 122880000},  {14095600, 122880000},  {0, 122880000},         {1, 122880000},
      {61440000, 122880000}, {70000000, 122880000},  {122879999, 122880000}, {122880000, 122880000},
      {130000000, 122880000}, {3 * INT64_C(122880000) + 5, 122880000}, {-1000, 122880000},
      {7074000, 73728000},   {1000000, 1},           {INT64_C(1) << 40, 122880000},
  };
  for (const auto& c : cases) EXPECT_EQ(phaseWord(c.hz, c.clock), exactPhaseWord(c.hz, c.clock)) << c.hz << " " << c.clock;
  // A fixed value that doesn't depend on exactPhaseWord: the exact quotient is 247254220.8, which
  // rounds up to 0x0EBCCCCD.
  EXPECT_EQ(be32(phaseWord(7074000, 122880000)), (Bytes{0x0E, 0xBC, 0xCC, 0xCD}));
  // A zero or negative clock has no meaningful quotient; the result must be 0 rather than a
  // division by zero.
  EXPECT_EQ(phaseWord(7074000, 0), 0u);
  EXPECT_EQ(phaseWord(7074000, -5), 0u);
}

TEST(p2Packets, highPriorityPacketTunesEveryDdcAndTheTransmitter) {
  struct Case {
    const char* what;
    bool run;
    std::vector<int64_t> records;
    int32_t maxHw, clock, attenuation;
    // Frequencies expected at DDC 0, 1, ...
    std::vector<int64_t> ddcs;
    uint8_t attenuationByte;
  };
  // Every entry differs, so a word written to the wrong DDC, or taken from the wrong record, shows
  // up.
  const std::vector<int64_t> hundred = [] {
    std::vector<int64_t> f(100);
    for (std::size_t i = 0; i < f.size(); ++i) f[i] = 1000000 + 1000 * static_cast<int64_t>(i);
    return f;
  }();
  // The larger of the record count and maxHw decides how many DDCs get a word, up to 80. DDCs
  // beyond the records repeat the first one, or get 0 when there is none. Attenuation keeps its
  // low 8 bits: 300 is 0x12C and leaves 0x2C.
  const std::vector<Case> cases{
      {"stopped, one record", false, {7074000}, 1, 122880000, 0, {7074000}, 0},
      {"running, two of four", true, {7074000, 14074000}, 4, 122880000, 21, {7074000, 14074000, 7074000, 7074000}, 21},
      {"more records than hardware DDCs", true, {1000000, 2000000, 3000000}, 1, 122880000, 0, {1000000, 2000000, 3000000}, 0},
      {"negative attenuation, low 8 bits", true, {7000000}, 1, 122880000, -5, {7000000}, 0xFB},
      {"other clock", true, {7000000}, 2, 73728000, 300, {7000000, 7000000}, 0x2C},
      {"no record", true, {}, 2, 122880000, 0, {0, 0}, 0},
      {"phase words stop at 80", true, hundred, 100, 122880000, 0, std::vector<int64_t>(hundred.begin(), hundred.begin() + 80), 0},
  };
  for (const auto& c : cases) {
    std::vector<Field> fields{{4, {uint8_t(c.run ? 1 : 0)}}, {1432, {0x21, 0x00, 0x10, 0x00}}, {1443, {c.attenuationByte}}};
    // DDC 79 occupies bytes 325 to 328, directly before the word at 329, so an 81st phase word
    // would overwrite that one.
    for (std::size_t i = 0; i < c.ddcs.size(); ++i) fields.push_back({9 + 4 * i, be32(exactPhaseWord(c.ddcs[i], c.clock))});
    // This word follows the first record whatever the number of DDCs, and is 0 without records.
    fields.push_back({329, be32(exactPhaseWord(c.records.empty() ? 0 : c.records[0], c.clock))});
    const Bytes got = written(1444, [&](uint8_t* b) { writeHighPriority(b, c.run, c.records, c.maxHw, c.clock, c.attenuation); });
    EXPECT_EQ(got, layout(1444, fields)) << c.what;
  }
}

TEST(p2Packets, readsReceivedPacketsOnlyWithinTheirLength) {
  // The buffer is longer than any length tested, so a refusal below can come only from the length
  // argument.
  Bytes packet(1500, 0);
  packet[0] = 0x89, packet[1] = 0xAB, packet[2] = 0xCD, packet[3] = 0xEF;
  packet[5] = 0x02;
  struct Case {
    int32_t length;
    bool status, wideband, ddc;
  };
  // Each reader has its own minimum, tested on both sides: 6, 1028 and 1444 bytes. Longer packets
  // are accepted, and -1 must not pass as a huge unsigned length.
  const std::vector<Case> cases{
      {0, false, false, false},      {5, false, false, false},     {6, true, false, false},
      {1027, true, false, false},    {1028, true, true, false},    {1443, true, true, false},
      {1444, true, true, true},      {1500, true, true, true},     {-1, false, false, false},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(readOverload(packet.data(), c.length).has_value(), c.status) << c.length;
    EXPECT_EQ(readWideband(packet.data(), c.length).has_value(), c.wideband) << c.length;
    EXPECT_EQ(readDdcIq(packet.data(), c.length).has_value(), c.ddc) << c.length;
  }
  EXPECT_FALSE(readDdcIq(nullptr, 1444).has_value());
  EXPECT_EQ(readDdcIq(packet.data(), 1444)->sequence, 0x89ABCDEFu);
  // The samples pointer refers into the caller's packet, past a 16-byte header here and a 4-byte
  // one for wideband, so it is valid only as long as that buffer.
  EXPECT_EQ(readDdcIq(packet.data(), 1444)->samples, packet.data() + 16);
  EXPECT_EQ(readWideband(packet.data(), 1028)->sequence, 0x89ABCDEFu);
  EXPECT_EQ(readWideband(packet.data(), 1028)->samples, packet.data() + 4);
  EXPECT_EQ(readOverload(packet.data(), 6), true);
  packet[5] = 0;
  // An empty optional doesn't compare equal to false, so this also proves that a value was read.
  EXPECT_EQ(readOverload(packet.data(), 6), false);
}

TEST(p2Packets, widebandSamplesAreSigned16BitHighByteFirst) {
  const std::vector<std::pair<Bytes, int16_t>> cases{
      {{0x00, 0x00}, 0}, {{0x00, 0x01}, 1}, {{0x7F, 0xFF}, 32767}, {{0x80, 0x00}, -32768}, {{0xFF, 0xFF}, -1}, {{0x12, 0x34}, 0x1234}};
  Bytes samples;
  for (const auto& c : cases) samples.insert(samples.end(), c.first.begin(), c.first.end());
  // The index counts samples, not bytes: sample k starts at byte 2k.
  for (std::size_t k = 0; k < cases.size(); ++k)
    EXPECT_EQ(widebandSample(samples.data(), static_cast<int32_t>(k)), cases[k].second) << k;
}

TEST(p2Packets, ddcSamplesAreSigned24BitIThenQ) {
  // (I bytes, Q bytes) -> (I, Q) as integers.
  const std::vector<std::pair<Bytes, std::pair<int32_t, int32_t>>> cases{
      {{0x80, 0x00, 0x00, 0x7F, 0xFF, 0xFF}, {-8388608, 8388607}},
      {{0x00, 0x00, 0x01, 0xFF, 0xFF, 0xFF}, {1, -1}},
      {{0x12, 0x34, 0x56, 0x00, 0x00, 0x00}, {0x123456, 0}},
      {{0xFE, 0xDC, 0xBA, 0x00, 0x10, 0x00}, {0xFEDCBA - 0x1000000, 0x1000}},
  };
  Bytes samples;
  for (const auto& c : cases) samples.insert(samples.end(), c.first.begin(), c.first.end());
  std::vector<std::complex<float>> plain(cases.size()), swapped(cases.size()), scaled(cases.size());
  // A scale of 1/256 undoes the shift into the top of a 32-bit word: the 24-bit value itself.
  unpackDdcIq(samples.data(), plain.data(), plain.size(), 1.0f / 256, false);
  // Swapping exchanges the two parts of each output value; the byte order within a part stays as
  // it was.
  unpackDdcIq(samples.data(), swapped.data(), swapped.size(), 1.0f / 256, true);
  // The shift multiplies by 256, so a scale of 0.5 leaves a factor of 128: the integer 1 comes out
  // as 128.
  unpackDdcIq(samples.data(), scaled.data(), scaled.size(), 0.5f, false);
  // Exact float comparison is sound here: 24-bit signed integers fit a float's significand, and
  // scaling by powers of two doesn't round.
  for (std::size_t k = 0; k < cases.size(); ++k) {
    const auto [i, q] = cases[k].second;
    EXPECT_EQ(plain[k], std::complex<float>(float(i), float(q))) << k;
    EXPECT_EQ(swapped[k], std::complex<float>(float(q), float(i))) << k;
    EXPECT_EQ(scaled[k], std::complex<float>(float(i) * 128.0f, float(q) * 128.0f)) << k;
  }
}

}  // namespace
