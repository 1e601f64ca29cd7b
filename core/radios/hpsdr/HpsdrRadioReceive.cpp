// Receive data and meters of HpsdrRadio: the packet task, IQ into the receivers' chunks, the
// status bytes, meters, RF AGC, the wideband block and the automatic frequency calibration.
#include <algorithm>
#include <cmath>
#include <cstdlib>

#include <spdlog/spdlog.h>

#include "radios/hpsdr/HpsdrRadio.h"
#include "radios/hpsdr/hpsdrMeters.h"
#include "radios/hpsdr/interpolateCalib.h"

namespace vc {

namespace {

// A maxAdcValue that is not positive would divide by zero; the radio keeps to the default then.
int32_t adcFullScale(int32_t maxAdcValue) { return maxAdcValue > 0 ? maxAdcValue : 2048; }

// A day in ticks of 100 ns, the unit of arrival.
constexpr int64_t ticksPerDay = INT64_C(864000000000);

}  // namespace

// Sorts a received slot by its header: 0x06 frames carry receiver samples, 0x04 frames the
// wideband block. The slot index goes back through releaseRing on every path, rejected frames
// included, since a slot that is not returned could not receive again.
void HpsdrRadio::handleRxPacketRIO(int32_t index, int64_t arrival) {
  const rioSocket& socket = link_->socket;
  const uint8_t* packet = socket.receiveData(index);
  const int32_t length = socket.receiveLength(index);
  ++rawPacketCount_;
  // Only whole frames are read: a short or oversized one would be read past its end.
  if (packet && length >= 4 && packet[0] == 0xEF && packet[1] == 0xFE && packet[2] == 0x01 &&
      (packet[3] == 0x06 || packet[3] == 0x04)) {
    if (length != hpsdr::frameBytes)
      rejectPacket(length);
    else if (packet[3] == 0x06)
      handleEp6Packet(packet, arrival);
    else
      handleEp4(packet + 8, hpsdr::readBigEndian32(packet + 4));
  }
  // The ring holds more than every slot there is, so the index always fits.
  link_->releaseRing.push(index);
}

void HpsdrRadio::rejectPacket(int32_t length) {
  ++rejectedPackets_;
  rejectedLine_("HpsdrRadio dropped a frame of {} bytes ({} so far)", length, rejectedPackets_);
}

// A gap counts as one sequence error however many packets it spans, and the expected number
// restarts from the packet at hand. Timing is measured only between consecutive packets, because
// the interval over a gap would spoil the clock ratio.
void HpsdrRadio::handleEp6Packet(const uint8_t* packet, int64_t arrival) {
  const uint32_t s = hpsdr::readBigEndian32(packet + 4);
  const auto n = static_cast<int32_t>(receiverRecords().size());
  const int64_t p = n > 0 ? 2 * hpsdr::samplesPerUsbFrame(n) : 0;
  const int32_t rate = SampleRate.get();
  if (s == expectedEp6Sequence_) {
    if (rate > 0)
      updatePacketTiming(static_cast<double>(arrival - lastPacketTime_) * 100.0 / 1e9, static_cast<double>(p) / rate, arrival);
  } else {
    ep6SeqErrors.set(ep6SeqErrors.get() + 1, true);
  }
  expectedEp6Sequence_ = s + 1;
  lastPacketTime_ = arrival;
  // Receive samples that last as long as one transmit block: 126 at 48000, 504 at 192000.
  const int64_t t = int64_t{rate} * hpsdr::txBlockSamples / 48000;
  if (t > 0 && p > 0) {
    const uint64_t up = static_cast<uint64_t>(p);
    const uint64_t ut = static_cast<uint64_t>(t);
    // A block is due when the running sample count passes a multiple of t. With p = 126 and t =
    // 504, sequence 3 moves the quotient from 0 to 1, so every fourth packet triggers one. The
    // product needs 64 bits.
    if (uint64_t{s} * up / ut != (uint64_t{s} + 1) * up / ut) transmitDue();
  }
  handleEp6(packet + 8);
  handleEp6(packet + 8 + hpsdr::usbFrameBytes);
}

void HpsdrRadio::handleEp6(const uint8_t* usb) {
  const auto records = static_cast<int32_t>(receiverRecords().size());
  if (records == 0) return;
  // Never more than records, so the loop below can index the receiver records by r.
  const int32_t n = hpsdr::receiversInFrame(usb, records);
  const hpsdr::usbStatus status = hpsdr::readStatus(usb);
  if (status.present) handleStatus(status);

  const int32_t full = adcFullScale(maxAdcValue.get());
  // The division is between integers: a full scale of 2048 gives 16, 32768 gives 1. rxGainScale_
  // takes the RF gain back out, so levels stay put when the gain changes.
  const auto scale = static_cast<float>(rxGainScale_ * 0x1p-31 * rxLevelCalibration.get() * (32768 / full));
  // One sample row holds six bytes per receiver plus two bytes that are skipped here: 8 bytes for
  // one receiver, 14 for two.
  const int32_t stride = 6 * n + 2;
  const int32_t count = hpsdr::usbSampleBytes / stride;
  const int32_t clock = clockFrequency.get();
  for (int32_t r = 0; r < n; ++r) {
    const bool oddZone = hpsdr::nyquistZone(receiverRecords()[static_cast<std::size_t>(r)].frequency, clock) % 2 != 0;
    const uint8_t* at = usb + 8 + 6 * r;
    // The read position lives outside the lambda, so if the chunk is filled in several calls each
    // goes on where the last one stopped.
    processRxChunk(
        [&](complexFloat* out, uint64_t k) {
          for (uint64_t i = 0; i < k; ++i, at += stride) {
            const float first = static_cast<float>(hpsdr::read24(at)) * scale;
            const float second = static_cast<float>(hpsdr::read24(at + 3)) * scale;
            // In even zones the radio puts the quadrature part first.
            out[i] = oddZone ? complexFloat(first, second) : complexFloat(second, first);
          }
        },
        static_cast<uint64_t>(count), r);
  }
  updateRfAgc(n);
  updateMeters(n);
}

void HpsdrRadio::handleStatus(const hpsdr::usbStatus& status) {
  RadioPtt.set(status.ptt, true);
  if (transmittingChannel()) transmittingChannel()->keyFromRadio(status.key);
  const auto reading = [](uint8_t hi, uint8_t lo) { return static_cast<double>((hi << 8) | lo); };
  // Each reading moves the value a tenth of the way: from 0, readings of 100 give 10, then 19.
  const auto smooth = [](double& value, double r) { value = 0.1 * r + 0.9 * value; };
  switch (status.address) {
    case 0:
      adcOvl.set((status.c1 & 1) != 0, true);
      if (ptt.get()) {
        const uint8_t c3 = status.c3;
        // With bit 7 clear the byte is a fill level of 0 to 127, so the start value 128 lies above
        // any level. With bit 7 set, bit 6 tells underflow from overflow.
        if (!(c3 & 0x80)) {
          minBufferLevel_ = std::min<int32_t>(minBufferLevel_, c3);
          // The minimum is published only when this status falls in the first frame after
          // updateMeters restarted its count; otherwise it carries on into the next period.
          if (meterFrames_ == 0) {
            MinTxBufferLevel.set(minBufferLevel_, true);
            minBufferLevel_ = 128;
          }
        } else if (c3 & 0x40) {
          TxBufferUnderflow.set(TxBufferUnderflow.get() + 1, true);
        } else {
          TxBufferOverflow.set(TxBufferOverflow.get() + 1, true);
        }
      }
      break;
    case 1:
      smooth(temperatureReading_, reading(status.c1, status.c2));
      smooth(powerReadingA_, reading(status.c3, status.c4));
      break;
    case 2:
      smooth(powerReadingB_, reading(status.c1, status.c2));
      smooth(currentReading_, reading(status.c3, status.c4));
      break;
    default: break;
  }
}

// The frame threshold grows with sample rate and receiver count, which keeps the meter interval
// about constant in time. At 48000 with one receiver g is 80 and every 82nd frame publishes.
void HpsdrRadio::updateMeters(int32_t n) {
  const int32_t g = SampleRate.get() * 80 / 48000 * n;
  if (meterFrames_++ <= g) return;
  meterFrames_ = 0;
  const int32_t full = adcFullScale(maxAdcValue.get());
  hpsdr::publishAdcPeak(adcPeak, adcPeakDBFS, adcPeakRaw_, full);
  // The peak is handed to the AGC before it is cleared, because updateRfAgc judges a longer window
  // than one meter period.
  agcPeak_ = std::max(agcPeak_, adcPeakRaw_);
  adcPeakRaw_ = 0;
  const auto& points = FwdPwrCalibration.items();
  // The larger reading is taken as forward power, so it does not matter which of the two inputs
  // carries it.
  const auto forward = static_cast<float>(interpolateCalib(points, std::max(powerReadingA_, powerReadingB_)));
  const auto reverse = static_cast<float>(interpolateCalib(points, std::min(powerReadingA_, powerReadingB_)));
  // Forward 4 and reverse 1 give rho 0.5 and an SWR of 3. The 1e-38 floors prevent a division by
  // zero: with no power at all the SWR comes out as 1.
  const float rho = std::sqrt(reverse / std::max(forward, 1e-38f));
  const float swr = (rho + 1.0f) / std::max(1e-38f, 1.0f - rho);
  // A smoothed reading of 942 becomes 0.75, less 0.5, over 0.01: about 25.
  Temp.set((temperatureReading_ * 0x1p-12 * 3.26 - 0.5) / 0.01, true);
  if (ptt.get()) {
    Current.set(currentReading_ * 0x1p-12 * 3.26 / 50 / 0.04 * 1000 * 1270 / 1000, true);
    FwdPwr.set(forward, true);
    RevPwr.set(reverse, true);
    Swr.set(swr, true);
  } else {
    Current.set(0.0, true);
    FwdPwr.set(0.0f, true);
    RevPwr.set(0.0f, true);
    Swr.set(0.0f, true);
  }
}

// Counts overloaded and clean frames, then decides once per window, which is 1001 frames at 48000
// with one receiver.
void HpsdrRadio::updateRfAgc(int32_t n) {
  if (adcOvl.get())
    ++overloadFrames_;
  else
    ++cleanFrames_;
  const int32_t total = overloadFrames_ + cleanFrames_;
  if (total <= SampleRate.get() * 1000 / 48000 * n) return;
  if (rfAgcMode.get() >= 1) {
    const int32_t cap = std::min(maxRxRFGain.get(), 30);
    const int32_t g0 = rxGain.get();
    // Rounds the gain to a multiple of 6 within the cap: 20 becomes 18. The rounding alone can
    // therefore change rxGain, even when neither threshold below is met.
    int32_t d = std::min(g0 / 6 * 6, cap);
    const double x = static_cast<double>(overloadFrames_) / total;
    const int32_t full = adcFullScale(maxAdcValue.get());
    // Over 1 % overloaded frames lowers the gain by 6 dB. Raising it takes under 0.2 % and a peak
    // below a third of full scale, since 6 dB doubles the amplitude; the gap between the limits
    // prevents hunting.
    if (x > 0.01)
      d = std::max(d - 6, minRxRFGain.get());
    else if (x < 0.002 && static_cast<double>(agcPeak_) / full < 0.33)
      d = std::min(d + 6, cap);
    if (d != g0) rxGain.set(d, true);
  }
  // The window restarts even while rfAgcMode is off, so switching it on never acts on old counts.
  overloadFrames_ = 0;
  cleanFrames_ = 0;
  agcPeak_ = 0;
}

void HpsdrRadio::handleEp4(const uint8_t* samples, uint32_t sequence) {
  double scale = rxGainScale_ * 0.0004886962890625;
  if (maxAdcValue.get() == 32768) scale *= 0.0625;
  // The low two sequence bits place the frame in the block, so a lost frame leaves its own part
  // unfilled and does not shift the others.
  const auto base = static_cast<uint64_t>(hpsdr::wideSamplesPerFrame) * (sequence & 3);
  if (widebandFill_.count < base + hpsdr::wideSamplesPerFrame) return;
  for (int32_t k = 0; k < hpsdr::wideSamplesPerFrame; ++k) {
    const int16_t s = hpsdr::readLittleEndian16(samples + 2 * k);
    // Widened to 32 bits first, so that -32768 has an absolute value.
    adcPeakRaw_ = std::max(adcPeakRaw_, std::abs(int32_t{s}));
    widebandFill_.data[base + static_cast<uint64_t>(k)] = static_cast<float>(s * scale);
  }
  if (base + hpsdr::wideSamplesPerFrame >= widebandFill_.count) {
    publishWideband(widebandFill_);
    widebandFill_ = hpsdr::zeroedWideband(hpsdr::wideBlockSamples);
  }
}

// Compares the time packets took with the time their samples stand for. The ratio exceeds 1 when
// the radio's clock runs slow, and becomes the factor that frequencyWord applies.
void HpsdrRadio::updatePacketTiming(double measured, double expected, int64_t arrival) {
  if (warmUp_ < 3000) {
    ++warmUp_;
    return;
  }
  measuredTime_ += measured;
  expectedTime_ += expected;
  // Short intervals are pooled to dampen arrival jitter: with 126 samples per packet at 384000,
  // eleven packets make one ratio.
  if (expectedTime_ < 1.0 / 300.0) return;
  ratioHistory_.add(measuredTime_ / expectedTime_);
  measuredTime_ = 0.0;
  expectedTime_ = 0.0;
  if (ratioHistory_.full()) meanHistory_.add(ratioHistory_.mean());
  if (!autoFreqCalib.get() || !meanHistory_.full()) return;
  // The second remainder brings a negative arrival into the day as well.
  const int64_t millisecondOfDay = (arrival % ticksPerDay + ticksPerDay) % ticksPerDay / 10000;
  // A two-minute slot of the hour, 0 to 29: 01:07:30 is minute 7, slot 3. The calibration is tried
  // at most once per slot.
  const auto slot = static_cast<int32_t>(millisecondOfDay / 60000 % 60 / 2);
  if (slot == calibrationSlot_) return;
  calibrationSlot_ = slot;
  const double f = meanHistory_.mean();
  // Means more than 10 ppm off are dropped; the slot is already used up, so the next try waits for
  // another one.
  if (f > 0.99999 && f < 1.00001) frequencyCalibration.set(f, true);
}

}  // namespace vc
