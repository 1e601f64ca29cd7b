/*
 * Builds the four command packets by zeroing the whole buffer and then writing fields at fixed
 * offsets, and reads received packets after checking their length. The writers keep no state and
 * leave the first four bytes zero, so a caller that numbers its packets must do so after the
 * writer has run. The readers return pointers into the caller's packet, and unpackDdcIq turns the
 * samples found there into complex floats.
 */
#include "radios/hpsdr/p2Packets.h"

#include <algorithm>
#include <cmath>
#include <cstring>

#include "radios/hpsdr/hpsdrFrames.h"

namespace vc::p2 {

namespace {

void put16(uint8_t* out, uint32_t v) noexcept {
  out[0] = static_cast<uint8_t>(v >> 8);
  out[1] = static_cast<uint8_t>(v);
}

void put32(uint8_t* out, uint32_t v) noexcept {
  put16(out, v >> 16);
  put16(out + 2, v);
}

}  // namespace

void writeGeneral(uint8_t* out) noexcept {
  std::memset(out, 0, generalBytes);
  out[4] = 0x00;
  put16(out + 5, ddcSpecificPort);
  put16(out + 7, transmitterPort);
  put16(out + 9, highPriorityPort);
  put16(out + 11, statusPort);
  put16(out + 13, receiverAudioPort);
  put16(out + 15, transmitIqPort);
  put16(out + 17, firstDdcPort);
  put16(out + 19, microphonePort);
  put16(out + 21, widebandPort);
  out[23] = 0x01;
  put16(out + 24, widebandSamples);
  out[26] = 16;
  out[27] = 20;
  out[28] = 32;
  // Frequencies go as phase words, not in Hz.
  out[37] = 0x08;
  out[58] = 0x01;
  out[59] = 0x03;
}

void writeDdcSpecific(uint8_t* out, int32_t records, int32_t maxHwReceivers, int32_t sampleRate) noexcept {
  std::memset(out, 0, ddcSpecificBytes);
  out[4] = 2;
  const int32_t enabled = std::clamp(records, 0, maxEnabledDdcs);
  // One enable bit per DDC, lowest first: 3 records give 0x07 here, while 10 give 0xFF here and
  // 0x03 in the next byte.
  out[7] = static_cast<uint8_t>((1u << std::min(enabled, 8)) - 1);
  out[8] = enabled > 8 ? static_cast<uint8_t>((1u << (enabled - 8)) - 1) : 0;
  const auto kHz = static_cast<uint32_t>(sampleRate / 1000);
  for (int32_t i = 0; i < std::clamp(maxHwReceivers, 0, maxPhaseWords); ++i) {
    uint8_t* block = out + 17 + 6 * i;
    block[0] = 0;
    put16(block + 1, kHz);
    block[5] = 24;
  }
}

void writeTransmitterSpecific(uint8_t* out) noexcept {
  std::memset(out, 0, transmitterBytes);
  out[4] = 1;
  out[5] = 0xB8;
  put16(out + 7, 600);
  out[9] = 25;
  out[10] = 50;
  put16(out + 11, 310);
  out[13] = 20;
  put16(out + 14, 192);
  out[50] = 0x04;
  out[51] = 23;
  out[57] = 0x1F;
  out[58] = 0x1F;
  out[59] = 0x1F;
}

void writeHighPriority(uint8_t* out, bool run, std::span<const int64_t> frequencies, int32_t maxHwReceivers,
                       int32_t clockFrequency, int32_t attenuation) noexcept {
  std::memset(out, 0, highPriorityBytes);
  out[4] = run ? 1 : 0;
  const auto records = static_cast<int32_t>(std::min<std::size_t>(frequencies.size(), maxPhaseWords));
  const int64_t first = records > 0 ? frequencies[0] : 0;
  const int32_t words = std::min(std::max(records, maxHwReceivers), maxPhaseWords);
  for (int32_t i = 0; i < words; ++i) {
    // A DDC without a record is tuned to the first record's frequency; with no records at all the
    // words come from 0 Hz.
    const int64_t hz = i < records ? frequencies[static_cast<std::size_t>(i)] : first;
    put32(out + 9 + 4 * i, phaseWord(hz, clockFrequency));
  }
  put32(out + 329, phaseWord(first, clockFrequency));
  out[1432] = 0x21;
  out[1433] = 0x00;
  out[1434] = 0x10;
  out[1435] = 0x00;
  out[1443] = static_cast<uint8_t>(attenuation);
}

uint32_t phaseWord(int64_t hz, int32_t clockFrequency) noexcept {
  if (clockFrequency <= 0) return 0;
  const double rounded = std::round(static_cast<double>(hz) * 4294967296.0 / clockFrequency);
  // Reduced modulo 2^32 in floating point: the rounded value may not fit a 64-bit integer.
  double low = std::fmod(rounded, 4294967296.0);
  // fmod keeps the sign of its first argument, so -35 becomes 4294967261, the same phase step
  // modulo 2^32. The value is whole, so the sum stays below 2^32 and fits the cast.
  if (low < 0) low += 4294967296.0;
  return static_cast<uint32_t>(low);
}

std::optional<ddcIqPacket> readDdcIq(const uint8_t* packet, int32_t length) noexcept {
  if (!packet || length < ddcIqBytes) return std::nullopt;
  // The samples pointer leads into packet, so the result is usable only while that buffer is.
  return ddcIqPacket{hpsdr::readBigEndian32(packet), packet + ddcIqFirstSample};
}

std::optional<widebandPacket> readWideband(const uint8_t* packet, int32_t length) noexcept {
  if (!packet || length < widebandBytes) return std::nullopt;
  return widebandPacket{hpsdr::readBigEndian32(packet), packet + widebandFirstSample};
}

std::optional<bool> readOverload(const uint8_t* packet, int32_t length) noexcept {
  if (!packet || length < statusBytes) return std::nullopt;
  return packet[5] != 0;
}

void unpackDdcIq(const uint8_t* at, std::complex<float>* out, uint64_t n, float scale, bool swap) noexcept {
  for (uint64_t k = 0; k < n; ++k, at += ddcIqSampleBytes) {
    // read24 leaves the sample in the top three bytes, so 00 00 01 reads as 256 and scale must
    // allow for that factor. The low byte is zero, so the conversion to float is exact.
    const float i = static_cast<float>(hpsdr::read24(at)) * scale;
    const float q = static_cast<float>(hpsdr::read24(at + 3)) * scale;
    out[k] = swap ? std::complex<float>(q, i) : std::complex<float>(i, q);
  }
}

}  // namespace vc::p2
