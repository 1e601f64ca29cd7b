// The protocol-1 frame bytes against bytes worked out by hand from the protocol description.
#include <cmath>
#include <cstdint>
#include <vector>

#include <gtest/gtest.h>

#include "radios/hpsdr/hpsdrFrames.h"

namespace {

using namespace vc::hpsdr;
using Bytes = std::vector<uint8_t>;

// Most significant byte first; each cast keeps only the low eight bits of the shifted value.
Bytes be32(uint32_t v) { return {uint8_t(v >> 24), uint8_t(v >> 16), uint8_t(v >> 8), uint8_t(v)}; }

Bytes wordBytes(const std::array<uint8_t, 5>& w) { return Bytes(w.begin(), w.end()); }

// A receiver without an entry in adcs gets ADC 0, so tests that don't care about the ADC can leave
// the list out.
std::vector<vc::receiverRecord> records(std::vector<int64_t> hz, std::vector<int32_t> adcs = {}) {
  std::vector<vc::receiverRecord> r(hz.size());
  for (std::size_t k = 0; k < hz.size(); ++k) {
    r[k].frequency = hz[k];
    r[k].adc = k < adcs.size() ? adcs[k] : 0;
  }
  return r;
}

// Zones are half the clock wide, 36864000 Hz at 73728000. 40000000 lies in zone 1 and is mirrored
// to 73728000 - 40000000 = 33728000 (0x0202A600); 80000000 lies in zone 2 and becomes 80000000 -
// 73728000 = 6272000 (0x005FB400). The calibration factor multiplies the frequency: 1.00001 turns
// 10000000 into 10000100.
TEST(hpsdrFrames, foldsFrequenciesIntoTheFirstNyquistZone) {
  struct Case {
    int64_t hz;
    double calibration;
    int32_t clock;
    Bytes word;
  };
  const std::vector<Case> cases{
      {14095600, 1.0, 73728000, {0x00, 0xD7, 0x14, 0xF0}},
      {40000000, 1.0, 73728000, {0x02, 0x02, 0xA6, 0x00}},  // zone 1, mirrored
      {80000000, 1.0, 73728000, {0x00, 0x5F, 0xB4, 0x00}},  // zone 2
      {10000000, 1.0, 73728000, {0x00, 0x98, 0x96, 0x80}},
      {10000000, 1.00001, 73728000, be32(10000100)},
      {7000000, 1.0, 122880000, be32(7000000)},
      {7000000, 1.0, 1, {0, 0, 0, 0}},  // a clock without a zone
  };
  for (const auto& c : cases) EXPECT_EQ(be32(frequencyWord(c.hz, c.calibration, c.clock)), c.word) << c.hz;
}

TEST(hpsdrFrames, buildsTheRoundRobinWords) {
  const auto one = records({7100000});
  const auto four = records({7100000, 14000000, 21000000, 28000000}, {1, 2, 3, 0});
  const auto thirteen = records({1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 3500000});
  struct Case {
    const char* what;
    int32_t address;
    ccSettings s;
    Bytes word;
  };
  ccSettings base;
  base.receivers = one;
  // Each case changes its own copy of base, so no setting leaks into the next case.
  auto with = [&](auto change) {
    ccSettings s = base;
    change(s);
    return s;
  };
  // The first byte of each word is the address times two, so address 45 gives 0x5A. A receiver
  // without a record is sent as 10000000 Hz (0x00989680).
  const std::vector<Case> cases{
      {"one receiver, 48k", 0, base, {0x00, 0x00, 0x00, 0x00, 0x04}},
      {"four receivers, 192k, outputs, dither, antenna", 0,
       with([&](ccSettings& s) {
         // Four receivers give (4 - 1) << 3 = 0x18 on top of the constant 0x04, hence 0x1C in the
         // last byte. 192k is rate code 2, and the outputs 0x45 are shifted left by one to 0x8A.
         s.receivers = four;
         s.sampleRate = 192000;
         s.openCollector = 0x45;
         s.dither = true;
         s.rxAntenna = true;
       }),
       {0x00, 0x02, 0x8A, 0x28, 0x1C}},
      {"768k is no rate of protocol 1", 0, with([](ccSettings& s) { s.sampleRate = 768000; }), {0x00, 0x00, 0x00, 0x00, 0x04}},
      {"384k", 0, with([](ccSettings& s) { s.sampleRate = 384000; }), {0x00, 0x03, 0x00, 0x00, 0x04}},
      {"transmit frequency", 1, with([](ccSettings& s) { s.txFrequency = 14095600; }), {0x02, 0x00, 0xD7, 0x14, 0xF0}},
      {"receiver 0", 2, base, {0x04, 0x00, 0x6C, 0x56, 0x60}},
      {"receiver without a record", 3, base, {0x06, 0x00, 0x98, 0x96, 0x80}},
      {"drive, plain radio", 9, with([](ccSettings& s) {
         // All three flags are set but the plain radio's word carries none of them; types 6 and 7
         // below do send them.
         s.driveValue = 200;
         s.disableTR = s.enablePA = s.atuTune = true;
       }),
       {0x12, 0xC8, 0x00, 0x00, 0x00}},
      {"drive, type 6", 9, with([](ccSettings& s) {
         s.driveValue = 200;
         s.typeId = 6;
         s.disableTR = s.enablePA = s.atuTune = true;
       }),
       {0x12, 0xC8, 0x1C, 0x00, 0x00}},
      {"drive, type 7, PA only", 9, with([](ccSettings& s) {
         s.typeId = 7;
         s.enablePA = true;
       }),
       {0x12, 0x00, 0x08, 0x00, 0x00}},
      {"gain code", 10, with([](ccSettings& s) { s.gainCode = 0x3B; }), {0x14, 0x00, 0x00, 0x00, 0x3B}},
      {"zero address", 12, base, {0x18, 0x00, 0x00, 0x00, 0x00}},
      {"ADC of each receiver", 14, with([&](ccSettings& s) {
         // Two bits per receiver, the first lowest: ADCs 1, 2, 3, 0 give 1 + (2 << 2) + (3 << 4) =
         // 0x39.
         s.receivers = four;
         s.txGainCode = 0x77;
       }),
       {0x1C, 0x39, 0x00, 0x77, 0x00}},
      {"internal CW", 15, with([](ccSettings& s) { s.cwInternal = true; }), {0x1E, 0x01, 0x00, 0x00, 0x00}},
      {"CW hang time", 16, with([](ccSettings& s) { s.cwHangTime = 123; }), {0x20, 0x1E, 0x03, 0x00, 0x00}},
      {"receiver 7", 18, base, {0x24, 0x00, 0x98, 0x96, 0x80}},
      {"hang and latency", 23, base, {0x2E, 0x00, 0x00, 0x16, 0x0A}},
      {"receiver 12 on a large radio", 23, with([&](ccSettings& s) {
         // Address 23 has two uses: with 13 hardware receivers and a thirteenth record it carries
         // that receiver's frequency, 3500000 = 0x003567E0, in place of hang and latency.
         s.receivers = thirteen;
         s.maxHwReceivers = 13;
       }),
       {0x2E, 0x00, 0x35, 0x67, 0xE0}},
      {"receiver 13", 24, base, {0x30, 0x00, 0x98, 0x96, 0x80}},
      {"last address", 45, base, {0x5A, 0x00, 0x00, 0x00, 0x00}},
  };
  for (const auto& c : cases) EXPECT_EQ(wordBytes(ccWord(c.address, c.s)), c.word) << c.what;
}

// Version 50 expects the bias inverted, 0x35 becoming 0xCA, and another device byte than version
// 60, which takes it as it is. Only the low byte of a wider bias is sent.
TEST(hpsdrFrames, registerWritesFollowTheFirmwareVersion) {
  EXPECT_EQ(registerWrite(biasDevice(50), 0x00, biasByte(0x35, 50), 4), (ccCommand{0xFA, 0x06, 0xA8, 0x00, 0xCA, 4}));
  EXPECT_EQ(registerWrite(biasDevice(60), 0x00, biasByte(0x35, 60), 4), (ccCommand{0xFA, 0x06, 0xAC, 0x00, 0x35, 4}));
  EXPECT_EQ(biasByte(0x1234, 70), 0x34);
}

TEST(hpsdrFrames, startStopAndFrameHeader) {
  // Filled with 0xFF so that the first comparison also proves that the writer clears the rest of
  // the 64 bytes.
  std::vector<uint8_t> b(64, 0xFF);
  writeStartCommand(b.data(), false);
  Bytes expected(64, 0);
  expected[0] = 0xEF, expected[1] = 0xFE, expected[2] = 0x04, expected[3] = 0x03;
  EXPECT_EQ(b, expected);
  writeStartCommand(b.data(), true);
  expected[3] = 0x83;
  EXPECT_EQ(b, expected);
  writeStopCommand(b.data());
  expected[3] = 0x00;
  EXPECT_EQ(b, expected);
  // The sequence number goes out most significant byte first in bytes 4 to 7. Only the header is
  // compared.
  writeEp2Header(b.data(), 0x01020304);
  EXPECT_EQ(Bytes(b.begin(), b.begin() + 8), (Bytes{0xEF, 0xFE, 0x01, 0x02, 0x01, 0x02, 0x03, 0x04}));
}

// In the fine table five indices share one hardware value, and the scale fills in 0.1 dB per
// index: 255 to 251 give 240 at 0 to -0.4 dB, then 250 starts 224 at 0 dB again. The value reaches
// 0 at index 180, and below that only the scale falls, so 100 is -8 dB.
TEST(hpsdrFrames, driveTableOfFineSteps) {
  const auto plain = buildDriveTable(false);
  EXPECT_EQ(plain[200].value, 200);
  EXPECT_EQ(plain[200].scale, 1.0);
  const auto fine = buildDriveTable(true);
  struct Case {
    int index;
    int32_t value;
    double dB;
  };
  for (const Case& c : std::vector<Case>{{255, 240, 0.0}, {253, 240, -0.2}, {251, 240, -0.4}, {250, 224, 0.0}, {246, 224, -0.4},
                                         {180, 0, 0.0}, {100, 0, -8.0}, {1, 0, -17.9}}) {
    EXPECT_EQ(fine[static_cast<std::size_t>(c.index)].value, c.value) << c.index;
    EXPECT_NEAR(fine[static_cast<std::size_t>(c.index)].scale, std::pow(10.0, c.dB / 20.0), 1e-12) << c.index;
  }
  EXPECT_EQ(fine[0].value, 0);
  // Index 0 breaks the 0.1 dB pattern on purpose: it must be silent, not -18 dB.
  EXPECT_EQ(fine[0].scale, 0.0);
}

// Left, right, I, Q of sample k of a packed USB frame.
std::array<int16_t, 4> packed(const std::vector<uint8_t>& b, int k) {
  // Each sample takes eight bytes, four 16-bit fields with the high byte first; the cast to
  // int16_t restores the sign.
  std::array<int16_t, 4> v{};
  for (int f = 0; f < 4; ++f)
    v[static_cast<std::size_t>(f)] = static_cast<int16_t>((b[static_cast<std::size_t>(8 * k + 2 * f)] << 8) | b[static_cast<std::size_t>(8 * k + 2 * f + 1)]);
  return v;
}

TEST(hpsdrFrames, packsTransmitSamples) {
  struct Case {
    const char* what;
    vc::complexFloat sample;
    txPacking p;
    int16_t i, q;
  };
  txPacking odd;
  odd.oddZone = true;
  txPacking cw;
  cw.cwInternal = true;
  txPacking half;
  half.amplitude = 0.5 * 32766;
  const std::vector<Case> cases{
      {"full scale, zone 0", {1.0f, 0.0f}, {}, -32766, 0},
      {"full scale, odd zone", {1.0f, 0.0f}, odd, 0, -32766},
      {"limited to full scale", {0.9f, 0.9f}, {}, -23169, 23169},
      {"quadrature, zone 0", {0.0f, 0.25f}, {}, 0, 8192},  // 8191.5 rounds away from zero
      {"half drive", {-1.0f, 0.5f}, half, 16383, 8192},
      {"key down", {1.0f, 0.0f}, cw, 3, 0},
      {"key half", {0.5f, 0.0f}, cw, 0, 0},
      {"not a number", {std::nanf(""), 0.0f}, {}, 0, 0},
  };
  for (const auto& c : cases) {
    std::vector<vc::complexFloat> block(63, c.sample);
    std::vector<uint8_t> out(504, 0xFF);
    packTxSamples(out.data(), block.data(), c.p);
    // The last of the 63 samples is read, so a packer that stops early leaves 0xFF bytes, which
    // read as -1.
    const auto v = packed(out, 62);
    EXPECT_EQ(v[0], 0) << c.what;
    EXPECT_EQ(v[1], 0) << c.what;
    EXPECT_EQ(v[2], c.i) << c.what;
    EXPECT_EQ(v[3], c.q) << c.what;
  }
}

TEST(hpsdrFrames, typeSixCountsInTheAudioFields) {
  // The counter belongs to the caller and carries on between blocks. It wraps at 4096: from 4094,
  // sample 2 is 0, and after 63 samples it stands at 4094 + 63 - 4096 = 61. The right field is the
  // count times 16, cut to 16 bits.
  int64_t position = 4094;
  txPacking p;
  p.audioPattern = true;
  p.patternPosition = &position;
  std::vector<vc::complexFloat> block(63);
  std::vector<uint8_t> out(504);
  packTxSamples(out.data(), block.data(), p);
  EXPECT_EQ(packed(out, 0)[0], 4094);
  EXPECT_EQ(packed(out, 0)[1], static_cast<int16_t>(4094 * 16));
  EXPECT_EQ(packed(out, 2)[0], 0);
  EXPECT_EQ(packed(out, 3)[0], 1);
  EXPECT_EQ(packed(out, 3)[1], 16);
  EXPECT_EQ(position, 61);
}

TEST(hpsdrFrames, readsStatusAndReceiverCount) {
  std::vector<uint8_t> usb(512, 0);
  usb[0] = usb[1] = usb[2] = 0x7F;
  // The top bit marks something other than a status, so nothing is reported as present.
  usb[3] = 0x85;
  EXPECT_FALSE(readStatus(usb.data()).present);
  // 0x0D is binary 00001101: bit 0 is PTT, bit 2 the key, and the bits from 3 up give address 1.
  usb[3] = 0x0D;
  usb[4] = 1, usb[5] = 2, usb[6] = 3, usb[7] = 4;
  const auto s = readStatus(usb.data());
  EXPECT_TRUE(s.present);
  EXPECT_TRUE(s.ptt);
  EXPECT_TRUE(s.key);
  EXPECT_EQ(s.address, 1);
  EXPECT_EQ(s.c4, 4);
  EXPECT_EQ(receiversInFrame(usb.data(), 2), 2);
  // The third byte decides the count, which stays between 1 and the number asked for: 0 gives 1
  // and 5 gives 2.
  usb[2] = 0x00;
  EXPECT_EQ(receiversInFrame(usb.data(), 2), 1);
  EXPECT_EQ(samplesPerUsbFrame(1), 63);
  usb[2] = 0x05;
  EXPECT_EQ(receiversInFrame(usb.data(), 2), 2);
  // The 24-bit value is -2; read24 returns it in the upper bits of a 32-bit number, so -2 * 256 =
  // -512.
  const uint8_t neg[3] = {0xFF, 0xFF, 0xFE};
  EXPECT_EQ(read24(neg), -512);
}

}  // namespace
