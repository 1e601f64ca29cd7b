/*
 * Translates between the radio's settings and samples and the bytes of its frames. On the way out,
 * ccWord turns a settings snapshot into the five-byte word of one address, and packTxSamples
 * scales, limits and orders a USB frame's transmit samples. On the way in, readStatus and
 * receiversInFrame interpret the first bytes of a received USB frame. Frequencies are folded into
 * the range below half the clock, and packTxSamples swaps the sample parts to match. The functions
 * keep no state: the running audio pattern position belongs to the caller.
 */
#include "radios/hpsdr/hpsdrFrames.h"

#include <cmath>
#include <cstring>

namespace vc::hpsdr {

namespace {

// Sent for receiver addresses that have no record behind them.
constexpr int64_t unusedReceiverHz = 10000000;

void put32(uint8_t* out, uint32_t v) noexcept {
  out[0] = static_cast<uint8_t>(v >> 24);
  out[1] = static_cast<uint8_t>(v >> 16);
  out[2] = static_cast<uint8_t>(v >> 8);
  out[3] = static_cast<uint8_t>(v);
}

// Keeps the low 16 bits, high byte first, so -1 becomes FF FF.
void put16(uint8_t* out, int64_t v) noexcept {
  out[0] = static_cast<uint8_t>(v >> 8);
  out[1] = static_cast<uint8_t>(v);
}

int64_t receiverHz(const ccSettings& s, std::size_t k) noexcept {
  return k < s.receivers.size() ? s.receivers[k].frequency : unusedReceiverHz;
}

std::array<uint8_t, 5> wordOf(uint8_t c0, uint32_t v) noexcept {
  std::array<uint8_t, 5> w{c0};
  put32(w.data() + 1, v);
  return w;
}

// Packs two bits per receiver for up to four receivers, the first in the lowest bits: converters 1
// and 2 give 0x09. Receivers beyond the list leave zeros.
uint8_t adcBits(const ccSettings& s, std::size_t first) noexcept {
  uint8_t bits = 0;
  for (std::size_t k = first; k < first + 4 && k < s.receivers.size(); ++k)
    bits |= static_cast<uint8_t>((s.receivers[k].adc & 3) << (2 * (k - first)));
  return bits;
}

}  // namespace

// Bit 0 of 0xFA is clear, which leaves room for the PTT bit that is merged in on sending.
ccCommand registerWrite(uint8_t c2, uint8_t c3, uint8_t c4, int32_t wait) noexcept {
  return ccCommand{0xFA, 0x06, c2, c3, c4, wait};
}

uint8_t biasDevice(int32_t fwVersion) noexcept { return fwVersion < 60 ? 0xA8 : 0xAC; }

// Must be used with the same fwVersion as biasDevice: below 60 the byte is complemented as well,
// so 0x30 is sent as 0xCF.
uint8_t biasByte(int32_t value, int32_t fwVersion) noexcept {
  const auto b = static_cast<uint8_t>(value);
  return fwVersion < 60 ? static_cast<uint8_t>(~b) : b;
}

void writeStartCommand(uint8_t* out64, bool disableWatchdog) noexcept {
  std::memset(out64, 0, commandBytes);
  out64[0] = 0xEF;
  out64[1] = 0xFE;
  out64[2] = 0x04;
  // Bit 7 turns the watchdog off; the low two bits are what differs from the stop command, where
  // this byte stays 0.
  out64[3] = disableWatchdog ? 0x83 : 0x03;
}

void writeStopCommand(uint8_t* out64) noexcept {
  std::memset(out64, 0, commandBytes);
  out64[0] = 0xEF;
  out64[1] = 0xFE;
  out64[2] = 0x04;
}

void writeEp2Header(uint8_t* out8, uint32_t sequence) noexcept {
  out8[0] = 0xEF;
  out8[1] = 0xFE;
  out8[2] = 0x01;
  out8[3] = 0x02;
  put32(out8 + 4, sequence);
}

// Folds a calibrated frequency into the first Nyquist zone. With a clock of 76800000 the zone is
// 38400000 wide: 50000000 lies 11600000 into zone 1 and is mirrored to 26800000, while 80000000 in
// zone 2 gives 3200000 unmirrored.
uint32_t frequencyWord(int64_t hz, double calibration, int32_t clockFrequency) noexcept {
  const int64_t h = clockFrequency / 2;
  if (h <= 0) return 0;
  const double scaled = std::round(static_cast<double>(hz) * calibration);
  // Beyond the 64-bit range the word is meaningless; clamping keeps the conversion defined.
  const int64_t v = scaled >= 9.2e18 ? INT64_C(9200000000000000000) : scaled <= -9.2e18 ? -INT64_C(9200000000000000000)
                                                                                       : static_cast<int64_t>(scaled);
  const int64_t q = v / h;
  int64_t r = v % h;
  if (q % 2 != 0) r = h - r;
  return static_cast<uint32_t>(r);
}

// Zones count from 0, and callers use only whether the zone is odd. Without a usable clock the
// result is 0, which counts as even.
int64_t nyquistZone(int64_t hz, int32_t clockFrequency) noexcept {
  const int64_t h = clockFrequency / 2;
  return h > 0 ? hz / h : 0;
}

uint8_t sampleRateCode(int32_t sampleRate) noexcept {
  switch (sampleRate) {
    case 96000: return 1;
    case 192000: return 2;
    case 384000: return 3;
    // 48000 and any rate not listed share code 0.
    default: return 0;
  }
}

std::array<uint8_t, 5> ccWord(int32_t address, const ccSettings& s) noexcept {
  // Doubling the address leaves bit 0 free for PTT.
  const auto c0 = static_cast<uint8_t>(address * 2);
  const auto word = [&](int64_t hz) { return wordOf(c0, frequencyWord(hz, s.calibration, s.clockFrequency)); };
  // Receiver frequencies are spread over separate address ranges: 2 to 8 hold receivers 0 to 6, 18
  // to 22 hold 7 to 11, and 24 to 42 hold 13 to 31. Receiver 12 would be address 23, which is
  // shared and handled in the switch.
  if (address >= 2 && address <= 8) return word(receiverHz(s, static_cast<std::size_t>(address - 2)));
  if ((address >= 18 && address <= 22) || (address >= 24 && address <= 42))
    return word(receiverHz(s, static_cast<std::size_t>(address - 11)));
  switch (address) {
    case 0: {
      // The receiver count is sent less one; an empty list is caught first because its unsigned
      // size would wrap.
      const auto n = static_cast<uint8_t>(s.receivers.empty() ? 0 : s.receivers.size() - 1);
      return {c0, sampleRateCode(s.sampleRate), static_cast<uint8_t>(s.openCollector << 1),
              static_cast<uint8_t>((s.dither ? 0x08 : 0) | (s.rxAntenna ? 0x20 : 0)), static_cast<uint8_t>((n << 3) | 0x04)};
    }
    case 1: return word(s.txFrequency);
    case 9: {
      uint8_t c2 = 0;
      if (s.typeId == 6 || s.typeId == 7)
        c2 = static_cast<uint8_t>((s.disableTR ? 0x04 : 0) | (s.enablePA ? 0x08 : 0) | (s.atuTune ? 0x10 : 0));
      return {c0, s.driveValue, c2, 0, 0};
    }
    case 10: return {c0, 0, 0, 0, s.gainCode};
    case 14: return {c0, adcBits(s, 0), adcBits(s, 4), s.txGainCode, 0};
    case 15: return {c0, static_cast<uint8_t>(s.cwInternal ? 1 : 0), 0, 0, 0};
    // The hang time is split into its upper bits and its low two: 301 becomes 75 and 1.
    case 16: return {c0, static_cast<uint8_t>(s.cwHangTime >> 2), static_cast<uint8_t>(s.cwHangTime & 3), 0, 0};
    case 23:
      // Only radios with more than 12 receivers use this address as a frequency; on the others it
      // carries the PTT hang time and buffer latency.
      if (s.maxHwReceivers > 12) return word(receiverHz(s, 12));
      return {c0, 0, 0, static_cast<uint8_t>(s.pttHangTime), static_cast<uint8_t>(s.txBufferLatency)};
    default: return {c0, 0, 0, 0, 0};
  }
}

// Maps a drive setting to the byte sent to the radio and a factor for the samples. Without fine
// steps the byte does all the work.
std::array<driveEntry, 256> buildDriveTable(bool fineSteps) noexcept {
  std::array<driveEntry, 256> table{};
  if (!fineSteps) {
    for (int32_t i = 0; i < 256; ++i) table[static_cast<std::size_t>(i)] = {i, 1.0};
    return table;
  }
  table[0] = {0, 0.0};
  int32_t coarse = 15;
  int32_t fine = 0;
  for (int32_t i = 255; i >= 1; --i) {
    // Each coarse step of 16 is divided into five steps of 0.1 dB made by scaling: 255 gives 240
    // at full scale, 254 gives 240 at -0.1 dB, 250 gives 224 at full scale.
    table[static_cast<std::size_t>(i)] = {coarse * 16, std::pow(10.0, -fine * 0.1 / 20.0)};
    ++fine;
    // From 180 down the coarse value stays at 0 and only the scale falls, to -17.9 dB at 1.
    if (fine == 5 && coarse > 0) {
      fine = 0;
      --coarse;
    }
  }
  return table;
}

void packTxSamples(uint8_t* out, const complexFloat* samples, const txPacking& p) noexcept {
  constexpr double limit = double{fullScale} * fullScale;
  for (int32_t k = 0; k < txSamplesPerUsbFrame; ++k, out += 8) {
    if (p.audioPattern && p.patternPosition) {
      const int64_t position = *p.patternPosition;
      put16(out, position);
      // Sixteen times 4096 is 65536, so this ramp spans the 16 bits once per pattern period.
      put16(out + 2, position * 16);
      *p.patternPosition = (position + 1) % 4096;
    } else {
      put16(out, 0);
      put16(out + 2, 0);
    }
    const complexFloat& z = samples[k];
    int64_t i = 0;
    int64_t q = 0;
    if (p.cwInternal) {
      const double re = z.real();
      // Out of the int range the key is down: any non-zero value keys.
      const auto truncated = std::isfinite(re) && std::fabs(re) < 2.0e9 ? static_cast<int64_t>(re) : 1;
      // Only the low byte of the truncated value counts, so 0.5 and 256 both leave the key up.
      i = (truncated & 0xFF) != 0 ? 3 : 0;
    } else {
      double x = z.real() * p.amplitude;
      double y = z.imag() * p.amplitude;
      const double m = x * x + y * y;
      // Both parts shrink by the same factor, which limits the magnitude and keeps the phase;
      // clipping them separately would distort it.
      if (m >= limit) {
        const double f = fullScale / std::sqrt(m);
        x *= f;
        y *= f;
      }
      // A sample that is not a number packs as silence rather than as an undefined conversion.
      if (!std::isfinite(x) || !std::isfinite(y)) x = y = 0.0;
      // Exchanging the two parts mirrors the spectrum, which makes up for the mirrored frequency
      // word of odd zones.
      if (p.oddZone) {
        i = std::lround(y);
        q = std::lround(-x);
      } else {
        i = std::lround(-x);
        q = std::lround(y);
      }
    }
    put16(out + 4, i);
    put16(out + 6, q);
  }
}

usbStatus readStatus(const uint8_t* usbFrame) noexcept {
  usbStatus s;
  const uint8_t c0 = usbFrame[3];
  // With bit 7 set the bytes are not a status, so present is not set and handleEp6 passes them
  // over.
  if (c0 & 0x80) return s;
  s.present = true;
  s.ptt = (c0 & 0x01) != 0;
  s.key = (c0 & 0x04) != 0;
  // Bit 7 is clear here, so the address lies between 0 and 15.
  s.address = static_cast<uint8_t>(c0 >> 3);
  s.c1 = usbFrame[4];
  s.c2 = usbFrame[5];
  s.c3 = usbFrame[6];
  s.c4 = usbFrame[7];
  return s;
}

// A third sync byte below n holds the receiver count less one: 2 with n = 4 means three receivers.
// Any other value means all n, so for a positive n the result never exceeds it.
int32_t receiversInFrame(const uint8_t* usbFrame, int32_t n) noexcept {
  const uint8_t sync = usbFrame[2];
  if (sync != 0x7F && sync < n) return sync + 1;
  return n;
}

}  // namespace vc::hpsdr
