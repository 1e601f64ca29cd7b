// The bytes exchanged with an openHPSDR protocol-2 radio: the four command packets the library
// sends and the readers of the streams it receives. Multi-byte fields are big-endian; every byte
// of a sent packet that no field names is zero. Each stream is told apart by the radio's source
// port alone.
#pragma once

#include <complex>
#include <cstdint>
#include <optional>
#include <span>

namespace vc::p2 {

// The radio's ports.
inline constexpr uint16_t generalPort = 1024;
inline constexpr uint16_t ddcSpecificPort = 1025;
inline constexpr uint16_t transmitterPort = 1026;
inline constexpr uint16_t highPriorityPort = 1027;
inline constexpr uint16_t receiverAudioPort = 1028;
inline constexpr uint16_t transmitIqPort = 1029;
inline constexpr uint16_t statusPort = 1025;
inline constexpr uint16_t microphonePort = 1026;
inline constexpr uint16_t widebandPort = 1027;
inline constexpr uint16_t firstDdcPort = 1035;
inline constexpr int32_t ddcStreams = 16;

inline constexpr int32_t generalBytes = 60;
inline constexpr int32_t ddcSpecificBytes = 1444;
inline constexpr int32_t transmitterBytes = 60;
inline constexpr int32_t highPriorityBytes = 1444;
// Received packets: the bytes their read fields span.
inline constexpr int32_t statusBytes = 6;
inline constexpr int32_t widebandBytes = 1028;
inline constexpr int32_t ddcIqBytes = 1444;

inline constexpr int32_t ddcIqSamples = 238;
inline constexpr int32_t ddcIqFirstSample = 16;
inline constexpr int32_t ddcIqSampleBytes = 6;
inline constexpr int32_t widebandSamples = 512;
inline constexpr int32_t widebandFirstSample = 4;
// The socket's slots: every packet fits one (the largest is 1444 bytes).
inline constexpr int32_t slotBytes = 2048;
inline constexpr int32_t receiveSlots = 256;
inline constexpr int32_t sendSlots = 128;
// Phase words fit bytes 9 to 328 of the high-priority packet; the DDC-specific packet has enable
// bits for 16 DDCs. Larger counts are clamped to these when a packet is built.
inline constexpr int32_t maxPhaseWords = 80;
inline constexpr int32_t maxEnabledDdcs = 16;

void writeGeneral(uint8_t* out60) noexcept;
// records: receiver records (enabled DDCs); every DDC below maxHwReceivers gets its block.
void writeDdcSpecific(uint8_t* out1444, int32_t records, int32_t maxHwReceivers, int32_t sampleRate) noexcept;
void writeTransmitterSpecific(uint8_t* out60) noexcept;
// frequencies: the receiver records' frequencies in Hz, record i tuning DDC i.
// attenuation: maxRxRFGain - rxGain, low 8 bits sent.
void writeHighPriority(uint8_t* out1444, bool run, std::span<const int64_t> frequencies, int32_t maxHwReceivers,
                       int32_t clockFrequency, int32_t attenuation) noexcept;

// round(hz * 2^32 / clock), half away from zero, low 32 bits; 0 for a clock that is not positive.
uint32_t phaseWord(int64_t hz, int32_t clockFrequency) noexcept;

// Received packets, read only within their length: a packet shorter than its layout gives
// nothing. Longer packets are read at the layout's positions.
struct ddcIqPacket {
  uint32_t sequence = 0;
  // 238 samples of 6 bytes.
  const uint8_t* samples = nullptr;
};
std::optional<ddcIqPacket> readDdcIq(const uint8_t* packet, int32_t length) noexcept;
struct widebandPacket {
  uint32_t sequence = 0;
  // 512 samples of 2 bytes.
  const uint8_t* samples = nullptr;
};
std::optional<widebandPacket> readWideband(const uint8_t* packet, int32_t length) noexcept;
// The overload flag of a high-priority status packet (byte 5 non-zero).
std::optional<bool> readOverload(const uint8_t* packet, int32_t length) noexcept;

// Wideband sample k (0 to 511): signed 16-bit, high byte first.
inline int16_t widebandSample(const uint8_t* samples, int32_t k) noexcept {
  return static_cast<int16_t>(static_cast<uint16_t>((samples[2 * k] << 8) | samples[2 * k + 1]));
}
// n IQ samples from at (6 bytes each: I then Q, signed 24-bit) as v x 256 x scale, with I the real
// part, or the imaginary part when swap is set.
void unpackDdcIq(const uint8_t* at, std::complex<float>* out, uint64_t n, float scale, bool swap) noexcept;

}  // namespace vc::p2
