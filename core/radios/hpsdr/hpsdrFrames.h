// The bytes exchanged with an HPSDR protocol-1 radio: start and stop commands, the 1032-byte
// host-to-radio frame with its two 512-byte USB frames and their command-and-control words,
// the transmit sample packing, and the readers of the radio-to-host frames. All multi-byte
// fields are big-endian except the wideband samples, which are little-endian.
#pragma once

#include <array>
#include <cstdint>
#include <span>

#include "chain/Radio.h"
#include "runtime/buff.h"

namespace vc::hpsdr {

// The radio's UDP port; frames go both ways as datagrams of frameBytes, one to a socket slot.
inline constexpr uint16_t radioPort = 1024;
inline constexpr int32_t frameBytes = 1032;
// Send slots of the socket.
inline constexpr int32_t sendSlots = 128;
inline constexpr int32_t usbFrameBytes = 512;
inline constexpr int32_t usbSampleBytes = 504;
inline constexpr int32_t commandBytes = 64;
inline constexpr int32_t txSamplesPerUsbFrame = 63;
inline constexpr int32_t txBlockSamples = 126;
inline constexpr int32_t ccAddressCount = 46;
inline constexpr int32_t wideSamplesPerFrame = 512;
inline constexpr int32_t wideBlockSamples = 2048;
inline constexpr int32_t fullScale = 32766;
// The command words carry the frequencies of 32 receivers (and a five-bit count of them).
inline constexpr int32_t mostReceivers = 32;
// A gain in dB beyond what an 8-bit gain code can say means nothing to a radio; held within it,
// the codes and attenuations made of gains cannot overflow.
inline constexpr int32_t mostGainDb = 255;

// A one-shot command word that takes a round-robin slot; wait is the number of later words that
// must be built before the next queued command may go.
struct ccCommand {
  uint8_t c0 = 0, c1 = 0, c2 = 0, c3 = 0, c4 = 0;
  int32_t wait = 0;
  bool operator==(const ccCommand&) const = default;
};

// Register writes of the bias, address and status commands.
ccCommand registerWrite(uint8_t c2, uint8_t c3, uint8_t c4, int32_t wait) noexcept;
// C2 of a register write: the older device address below firmware 60.
uint8_t biasDevice(int32_t fwVersion) noexcept;
// The low byte of value, bit-inverted below firmware 60.
uint8_t biasByte(int32_t value, int32_t fwVersion) noexcept;
inline constexpr uint8_t extBiasDevice = 0xAE;

void writeStartCommand(uint8_t* out64, bool disableWatchdog) noexcept;
void writeStopCommand(uint8_t* out64) noexcept;
void writeEp2Header(uint8_t* out8, uint32_t sequence) noexcept;

// The frequency folded into the first Nyquist zone of the ADC clock (mirrored in odd zones),
// after the calibration factor. A clock below 2 Hz has no zone: the word is then 0.
uint32_t frequencyWord(int64_t hz, double calibration, int32_t clockFrequency) noexcept;
// Nyquist zone of a frequency: hz / (clock / 2); 0 for a clock below 2 Hz.
int64_t nyquistZone(int64_t hz, int32_t clockFrequency) noexcept;
uint8_t sampleRateCode(int32_t sampleRate) noexcept;

// What the command-and-control words carry, gathered by the radio for one word.
struct ccSettings {
  int32_t sampleRate = 48000;
  // Open-collector outputs (address 0 only), before the shift into C2.
  int32_t openCollector = 0;
  bool dither = false;
  bool rxAntenna = false;
  std::span<const receiverRecord> receivers;
  int64_t txFrequency = 0;
  double calibration = 1.0;
  int32_t clockFrequency = 73728000;
  uint8_t driveValue = 0;
  int32_t typeId = 0;
  bool disableTR = false;
  bool enablePA = false;
  // The transmitting channel's tune with ATUTune.
  bool atuTune = false;
  uint8_t gainCode = 0;
  // Address 14 C3.
  uint8_t txGainCode = 0;
  bool cwInternal = false;
  int32_t cwHangTime = 0;
  int32_t maxHwReceivers = 1;
  int32_t pttHangTime = 22;
  int32_t txBufferLatency = 10;
};

// C0 (without MOX) to C4 of a round-robin address 0..45.
std::array<uint8_t, 5> ccWord(int32_t address, const ccSettings& s) noexcept;

// The drive table: index -> value sent at address 9 and sample scale.
struct driveEntry {
  int32_t value = 0;
  double scale = 1.0;
};
std::array<driveEntry, 256> buildDriveTable(bool fineSteps) noexcept;

// How 63 transmit samples are packed into one USB frame.
struct txPacking {
  bool oddZone = false;
  // driveTable scale x 32766.
  double amplitude = fullScale;
  bool cwInternal = false;
  // Radios of type 6 get a counting pattern in the audio fields; the position advances per sample.
  bool audioPattern = false;
  int64_t* patternPosition = nullptr;
};
// Writes samples[0..62] as left, right, I, Q (int16 big-endian) at out (504 bytes).
void packTxSamples(uint8_t* out, const complexFloat* samples, const txPacking& p) noexcept;

// The status bytes of a radio-to-host USB frame.
struct usbStatus {
  // False when C0 bit 7 is set: the frame carries no status.
  bool present = false;
  bool ptt = false;
  bool key = false;
  uint8_t address = 0;
  uint8_t c1 = 0, c2 = 0, c3 = 0, c4 = 0;
};
usbStatus readStatus(const uint8_t* usbFrame) noexcept;
// Receivers whose samples a USB frame carries when n are configured: fewer when the third sync
// byte says so.
int32_t receiversInFrame(const uint8_t* usbFrame, int32_t n) noexcept;
inline int32_t samplesPerUsbFrame(int32_t receivers) noexcept { return usbSampleBytes / (6 * receivers + 2); }
// A 24-bit big-endian sample as the top three bytes of a signed 32-bit integer.
inline int32_t read24(const uint8_t* p) noexcept {
  return static_cast<int32_t>((uint32_t{p[0]} << 24) | (uint32_t{p[1]} << 16) | (uint32_t{p[2]} << 8));
}
inline uint32_t readBigEndian32(const uint8_t* p) noexcept {
  return (uint32_t{p[0]} << 24) | (uint32_t{p[1]} << 16) | (uint32_t{p[2]} << 8) | uint32_t{p[3]};
}
inline int16_t readLittleEndian16(const uint8_t* p) noexcept {
  return static_cast<int16_t>(static_cast<uint16_t>(p[0] | (p[1] << 8)));
}

}  // namespace vc::hpsdr
