// Transmit of HpsdrRadio: one host-to-radio frame for every 126 samples of 48 kHz time that the
// received frames account for, carrying the transmitting channel's block while PTT is on and
// silence otherwise, with the command-and-control round robin, drive, gain and hang.
#include <algorithm>
#include <cmath>
#include <cstring>

#include <spdlog/spdlog.h>

#include "radios/hpsdr/HpsdrRadio.h"

namespace vc {

// Both paths end in sendcommandcontrol: silence goes out at once, while a requested block is
// framed when transmit receives it. Frames are needed without PTT too, because they carry the
// radio's settings.
void HpsdrRadio::transmitDue() {
  // The channel's transmit tick hands its 126-sample block back through "radio.transmit".
  if (ptt.get() && transmittingChannel()) {
    requestTransmitBlock();
    return;
  }
  sendcommandcontrol(silenceBlock_);
}

void HpsdrRadio::transmit(buff<complexFloat> block) { sendcommandcontrol(block); }

void HpsdrRadio::sendcommandcontrol(const buff<complexFloat>& block) {
  // The first frames after gainDelay_ is zeroed keep the old scale. After four, scalePtt_ takes
  // over the PTT state, and a gain of 20 dB gives a scale of 0.1.
  if (gainDelay_ < 4) {
    ++gainDelay_;
  } else {
    scalePtt_ = ptt.get();
    rxGainScale_ = 1.0 / std::pow(10.0, (scalePtt_ ? txGain.get() : rxGain.get()) / 20.0);
  }
  const int32_t slot = takeSendBuffer(hpsdr::frameBytes);
  uint8_t* frame = link_->socket.sendData(slot);
  // Returning here leaves the sequence number, round robin and hang count untouched, so the next
  // frame takes up where this one would have been.
  if (!frame) {
    spdlog::error("scc no tx buffers");
    return;
  }
  std::memset(frame, 0, hpsdr::frameBytes);
  // A block shorter than 126 samples is framed with silence after it.
  const complexFloat* samples = block.data;
  std::array<complexFloat, hpsdr::txBlockSamples> padded{};
  if (block.count < static_cast<uint64_t>(hpsdr::txBlockSamples)) {
    std::copy_n(block.data, block.count, padded.begin());
    samples = padded.data();
  }
  const bool pttNow = ptt.get();
  bool changed = false;
  // A PTT edge restarts the round robin at address 0. Releasing also starts a hang of 50 frames,
  // during which the transmit filter and gain stay selected; keying cancels it.
  if (pttNow != lastFramePtt_) {
    changed = true;
    roundRobinIndex_ = 0;
    lastFramePtt_ = pttNow;
    txHangCount_ = pttNow ? 0 : 50;
  }
  hpsdr::writeEp2Header(frame, ep2Sequence_);
  // True for the first keyed frame and for the last frame of the hang, the two points where filter
  // and gain change over. Such a frame carries address 0 (filter outputs) and address 10 (gain)
  // together, instead of leaving the gain to its turn in the round.
  const bool restart = (changed && txHangCount_ == 0) || txHangCount_ == 1;
  if (restart) roundRobinIndex_ = 0;
  buildCommandControl(frame + 8);
  ++roundRobinIndex_;
  packTxSamples(frame + 16, samples);
  if (roundRobinIndex_ >= hpsdr::ccAddressCount) roundRobinIndex_ = 0;
  if (restart) roundRobinIndex_ = 10;
  buildCommandControl(frame + 8 + hpsdr::usbFrameBytes);
  ++roundRobinIndex_;
  packTxSamples(frame + 16 + hpsdr::usbFrameBytes, samples + hpsdr::txSamplesPerUsbFrame);
  if (roundRobinIndex_ >= hpsdr::ccAddressCount) roundRobinIndex_ = 0;
  ++ep2Sequence_;
  // Counted down after the words are built, so the frame sent at count 1 is the first to select
  // the receive filter.
  if (txHangCount_ > 0 && !pttNow) --txHangCount_;
  if (!queueFrame(slot)) spdlog::error("HpsdrRadio::sendcommandcontrol can't queue");
}

// Fills the sync bytes and one command word, with PTT in bit 0. The caller advances
// roundRobinIndex_ either way, so an address displaced by a queued command waits for the next
// round.
void HpsdrRadio::buildCommandControl(uint8_t* usb) {
  usb[0] = usb[1] = usb[2] = 0x7F;
  const uint8_t mox = ptt.get() ? 1 : 0;
  ++wordsSinceCommand_;
  // A command with a wait of 2 lets two round-robin words pass before the next queued command; a
  // wait of 0 lets it follow directly.
  if (!commandQueue_.empty() && wordsSinceCommand_ > lastCommandWait_) {
    const hpsdr::ccCommand command = commandQueue_.front();
    commandQueue_.pop_front();
    wordsSinceCommand_ = 0;
    lastCommandWait_ = command.wait;
    usb[3] = static_cast<uint8_t>(command.c0 | mox);
    usb[4] = command.c1;
    usb[5] = command.c2;
    usb[6] = command.c3;
    usb[7] = command.c4;
    return;
  }
  const int32_t address = roundRobinIndex_;
  const auto word = hpsdr::ccWord(address, commandSettings(address));
  usb[3] = static_cast<uint8_t>(word[0] | mox);
  std::copy(word.begin() + 1, word.end(), usb + 4);
}

// Gathers what ccWord needs. txFrequency_ is refreshed only for address 1, so the filter choice
// and the sample packing use the frequency from the latest such word.
hpsdr::ccSettings HpsdrRadio::commandSettings(int32_t address) {
  if (address == 1 && transmittingChannel()) {
    // vfo and TransceiverOffset are any 64-bit values the front end sets; held within 2^60 Hz, as
    // the radio's receiver planning holds them, their difference cannot overflow.
    constexpr int64_t limit = int64_t{1} << 60;
    const int64_t dial = std::clamp<int64_t>(transmittingChannel()->vfo.get(), -limit, limit) -
                         std::clamp<int64_t>(TransceiverOffset.get(), -limit, limit);
    txFrequency_ = std::max<int64_t>(dial, 0) + transmittingChannel()->TxOffset.get();
  }
  hpsdr::ccSettings s;
  s.sampleRate = SampleRate.get();
  if (address == 0) {
    // The same test as in updateGainState, so filter and gain return to receive at the same hang
    // count.
    const bool transmitting = ptt.get() || txHangCount_ > 1;
    const int64_t hz = transmitting ? txFrequency_ : (receiverRecords().empty() ? 0 : receiverRecords()[0].frequency);
    s.openCollector = selectFilterBits(hz, transmitting);
  }
  s.dither = dither_;
  s.rxAntenna = RXAntenna.get();
  s.receivers = receiverRecords();
  s.txFrequency = txFrequency_;
  s.calibration = frequencyCalibration.get();
  s.clockFrequency = clockFrequency.get();
  s.driveValue = static_cast<uint8_t>(driveTable_[static_cast<std::size_t>(driveIndex())].value);
  s.typeId = TypeID.get();
  s.disableTR = disableTR.get();
  s.enablePA = enablePA.get();
  s.atuTune = transmittingChannel() && transmittingChannel()->tune.get() && ATUTune.get();
  if (HLiteRxTxGain.get())
    s.gainCode = static_cast<uint8_t>(rxGain.get() - minRxRFGain.get() + 64);
  else
    s.gainCode = static_cast<uint8_t>(gainByte_ + (HLite2Gain.get() ? 64 : 32));
  // Subtracting 64 in eight bits sets the top two bits of a difference from 0 to 63: 20 becomes
  // 212, or 0xD4.
  s.txGainCode = HLiteRxTxGain.get() ? static_cast<uint8_t>(txGain.get() - minRxRFGain.get() - 64) : 0;
  s.cwInternal = cwInternal.get();
  s.cwHangTime = cwHangTime.get();
  s.maxHwReceivers = maxHwReceivers.get();
  s.pttHangTime = PTTHangTime.get();
  s.txBufferLatency = TXBufferLatency.get();
  return s;
}

int32_t HpsdrRadio::driveIndex() const {
  int32_t drive = this->drive.get();
  if (transmittingChannel()) drive = transmittingChannel()->tune.get() ? TuneDrive.get() : transmittingChannel()->drive.get();
  // The mask keeps the index inside the table's 256 rows; 256 wraps to 0.
  return drive & 0xFF;
}

void HpsdrRadio::packTxSamples(uint8_t* out, const complexFloat* samples) {
  // The scale comes from the same table row as the drive value in commandSettings; the two
  // together make up the output level. The pattern position is passed by pointer so that it runs
  // on across frames.
  hpsdr::txPacking p;
  p.oddZone = hpsdr::nyquistZone(txFrequency_, clockFrequency.get()) % 2 != 0;
  p.amplitude = driveTable_[static_cast<std::size_t>(driveIndex())].scale * hpsdr::fullScale;
  p.cwInternal = cwInternal.get();
  p.audioPattern = TypeID.get() == 6;
  p.patternPosition = &audioPatternPosition_;
  hpsdr::packTxSamples(out, samples, p);
}

void HpsdrRadio::updateGainState() {
  const bool transmitting = ptt.get() || txHangCount_ > 1;
  const int32_t g = transmitting ? txGain.get() : rxGain.get();
  if (HLite2Gain.get()) {
    gainByte_ = static_cast<uint8_t>(g - minRxRFGain.get());
  } else {
    // Counts down as gain goes up, with 63 at the minimum gain. With a minimum of -12, a gain of
    // 20 gives 31.
    const int32_t v = minRxRFGain.get() - g + 63;
    if (HLiteGain.get()) {
      // The dither flag serves as the sixth bit of the value: 41 sets it and leaves 9 in
      // gainByte_.
      dither_ = v >= 32;
      gainByte_ = static_cast<uint8_t>(v % 32);
    } else {
      gainByte_ = static_cast<uint8_t>(v);
    }
  }
  // Uses scalePtt_ rather than the current PTT, so the scale does not switch over before
  // sendcommandcontrol has waited out its delay.
  rxGainScale_ = 1.0 / std::pow(10.0, (scalePtt_ ? txGain.get() : rxGain.get()) / 20.0);
}

}  // namespace vc
