// `HpsdrRadio`: the driver of radios that speak HPSDR protocol 1 over UDP, and the radio through
// which the system transmits.
//
// Threads: the receive thread (started by the first start) waits on the socket, hands receive
// slots back, sends the frames queued on the transmit ring and posts one "handleRxPacketRIO"
// task per socket read (the packets of that read, in order) to the radio's executor; everything
// else runs on that executor. The thread
// shares only the link (socket, rings, flags) with the radio and reaches the radio through a
// weak reference, so the radio can be released while started: its destructor stops and joins
// the thread (or lets it end by itself when the last reference went on that thread).
#pragma once

#include <array>
#include <cstdint>
#include <deque>
#include <memory>
#include <string>
#include <thread>

#include "chain/Radio.h"
#include "chain/calibLine.h"
#include "platform/rioSocket.h"
#include "radios/hpsdr/J16.h"
#include "radios/hpsdr/J16Filter.h"
#include "radios/hpsdr/hpsdrFrames.h"
#include "radios/hpsdr/indexRing.h"
#include "radios/hpsdr/valueHistory.h"
#include "runtime/ValueLabelItem.h"
#include "runtime/asyncCollection.h"
#include "runtime/repeatLimitedLog.h"

namespace vc {

// What the radio and its receive thread share.
struct hpsdrLink {
  rioSocket socket;
  // Receive slots handed back by packet tasks; producer the executor, consumer the thread.
  indexRing<4097> releaseRing;
  // Send slots ready to go; producer the executor, consumer the thread.
  indexRing<129> txRing;
  // Frames queued on txRing or being sent: raised by the executor before it queues one, lowered
  // by the thread once the send returned.
  std::atomic<int32_t> unsent{0};
  // Received slots for the packet task; producer the thread, consumer the executor (or the
  // thread, once the radio is gone).
  indexRing<4097> receivedRing;
  std::atomic<bool> running{false};
  std::atomic<bool> quit{false};
  std::atomic<int32_t> receiveBatch{1};
  std::thread thread;
};

class HpsdrRadio : public Radio {
 public:
  static constexpr int64_t defaultFrequency = 14095600;

  explicit HpsdrRadio(std::shared_ptr<syncTask> creator);
  ~HpsdrRadio() override;
  static std::shared_ptr<HpsdrRadio> makeForApi(std::shared_ptr<syncTask> globalExecutor);

  asyncCollection<ValueLabelItem> SampleRates;
  asyncProperty<std::string> Mac;
  asyncProperty<std::string> ipAddress;
  asyncProperty<int32_t> txGain{0};
  asyncProperty<int32_t> rxGain{24};
  asyncProperty<int32_t> maxTxRFGain{19};
  asyncProperty<int32_t> minTxRFGain{-12};
  asyncProperty<int32_t> maxRxRFGain{48};
  asyncProperty<int32_t> minRxRFGain{-12};
  asyncProperty<double> frequencyCalibration{1.0};
  asyncProperty<bool> adcOvl{false};
  asyncProperty<int32_t> ep6SeqErrors{0};
  asyncProperty<int32_t> ep4SeqErrors{0};
  asyncProperty<double> adcPeak{0.0};
  asyncProperty<double> adcPeakDBFS{0.0};
  asyncProperty<int32_t> maxAdcValue{2048};
  asyncProperty<int32_t> clockFrequency{73728000};
  asyncPersistantCollection<J16> J16Set;
  asyncProperty<bool> UseJ16{true};
  asyncProperty<std::shared_ptr<J16Filter>> FilterSet;
  asyncCollection<ValueLabelItem> rfAgcModes;
  asyncProperty<int32_t> rfAgcMode{0};
  asyncProperty<bool> autoFreqCalib{false};
  asyncProperty<bool> hasHL2PA{false};
  asyncProperty<bool> enablePA{false};
  asyncProperty<bool> disableTR{false};
  asyncProperty<bool> biasEnabled{false};
  asyncProperty<int32_t> paBias0{0};
  asyncProperty<int32_t> paBias1{0};
  asyncProperty<int32_t> paExtBias0{0};
  asyncProperty<bool> HLiteGain{true};
  asyncProperty<bool> HLite2Gain{false};
  asyncProperty<bool> HLiteRxTxGain{false};
  asyncProperty<int32_t> FwVersion{0};
  asyncProperty<int32_t> TypeID{0};
  asyncProperty<double> Temp{0.0};
  asyncProperty<double> Current{0.0};
  asyncProperty<float> FwdPwr{0.0f};
  asyncProperty<float> RevPwr{0.0f};
  asyncProperty<float> Swr{0.0f};
  asyncProperty<int32_t> MinTxBufferLevel{0};
  asyncProperty<int32_t> TxBufferOverflow{0};
  asyncProperty<int32_t> TxBufferUnderflow{0};
  asyncPersistantCollection<calibLine> FwdPwrCalibration;
  asyncProperty<bool> stopToAddReceiver{true};
  asyncProperty<int32_t> MercurySerial{0};
  asyncProperty<int32_t> PenelopeSerial{0};
  asyncProperty<bool> RXAntenna{false};
  asyncProperty<bool> DisableWatchdog{false};
  asyncProperty<int32_t> TXBufferLatency{10};
  asyncProperty<int32_t> PTTHangTime{22};
  asyncProperty<bool> ATUTune{false};

  // Bodies of the method exports: queue register writes.
  void writeBias();
  void writeExtBias();
  void writeMac(int32_t value);
  void writeIP(int32_t value);
  void writeStatus(int32_t value);

  // Open-collector outputs for a frequency (bits 0 to 6 are outputs 1 to 7).
  int32_t selectFilterBits(int64_t frequency, bool transmit) const;
  // One step of the automatic frequency calibration, for an in-sequence packet: seconds measured
  // between arrivals, seconds its samples stand for, arrival time in 100 ns ticks since the epoch.
  void updatePacketTiming(double measured, double expected, int64_t arrival);

  // Observable state for tests and benchmarks, on the radio's executor.
  int64_t rejectedPackets() const noexcept { return rejectedPackets_; }
  int32_t receivedPacketCount() const noexcept { return rawPacketCount_; }
  const std::deque<hpsdr::ccCommand>& commandQueue() const noexcept { return commandQueue_; }
  const std::shared_ptr<hpsdrLink>& link() const noexcept { return link_; }
  // The packet task's body; the slot goes back to the socket when it is done.
  void handleRxPacketRIO(int32_t index, int64_t arrival);

 protected:
  void updateFrequencies() override;
  void addReceiver(int64_t frequency) override;
  void transmit(buff<complexFloat> block) override;
  void startRadio() override;
  void stopRadio() override;

 private:
  friend void rxCommsLoopRIO(std::shared_ptr<hpsdrLink> link, std::weak_ptr<HpsdrRadio> radio);
  std::shared_ptr<HpsdrRadio> self();
  // Posts one "handleRxPacketRIO" task for the slots on receivedRing; false when refused.
  bool queueReceived();
  void handleReceived();

  // Control (first start, receivers, rates).
  void openRadio();
  void recomputeReceiveBatch();
  void sampleRateChanged();
  void clearTimingStatistics();
  void queueCommand(const hpsdr::ccCommand& command);
  void queueBias(int32_t value, uint8_t c3);
  void extBiasChanged();

  // Receive data and meters.
  void handleEp6Packet(const uint8_t* packet, int64_t arrival);
  void handleEp6(const uint8_t* usbFrame);
  void handleStatus(const hpsdr::usbStatus& status);
  void updateMeters(int32_t receivers);
  void updateRfAgc(int32_t receivers);
  void handleEp4(const uint8_t* samples, uint32_t sequence);
  void rejectPacket(int32_t length);

  // Transmit.
  void transmitDue();
  void sendcommandcontrol(const buff<complexFloat>& block);
  void buildCommandControl(uint8_t* usbFrame);
  hpsdr::ccSettings commandSettings(int32_t address);
  void packTxSamples(uint8_t* out, const complexFloat* samples);
  void updateGainState();
  int32_t driveIndex() const;
  void sendCommand(bool start);
  // A send slot for a frame, or -1 while every slot still holds a frame not yet sent: slots are
  // handed out in a cycle, and rebuilding one the thread is still sending would corrupt it.
  int32_t takeSendBuffer(int32_t length);
  // Queues a filled send slot for the thread; false when txRing is full.
  bool queueFrame(int32_t slot);

  std::shared_ptr<hpsdrLink> link_;
  uint32_t radioAddress_ = 0;
  bool opened_ = false;
  bool connected_ = false;

  std::deque<hpsdr::ccCommand> commandQueue_;
  int32_t wordsSinceCommand_ = 0;
  int32_t lastCommandWait_ = 0;
  uint8_t roundRobinIndex_ = 0;
  uint32_t ep2Sequence_ = 0;
  uint32_t expectedEp6Sequence_ = 0;
  int64_t lastPacketTime_ = 0;
  int64_t rejectedPackets_ = 0;
  repeatLimitedLog rejectedLine_{spdlog::level::err};
  buff<complexFloat> silenceBlock_{static_cast<uint64_t>(hpsdr::txBlockSamples)};

  // Meters and RF AGC.
  double temperatureReading_ = 0.0;
  double powerReadingA_ = 0.0;
  double powerReadingB_ = 0.0;
  double currentReading_ = 0.0;
  int32_t meterFrames_ = 0;
  // Packets taken, counted by the packet task; the wideband block being filled, published to
  // the channels when full.
  int32_t rawPacketCount_ = 0;
  buff<float> widebandFill_;
  int32_t adcPeakRaw_ = 0;
  int32_t agcPeak_ = 0;
  int32_t overloadFrames_ = 0;
  int32_t cleanFrames_ = 0;

  // Frequency calibration.
  int32_t warmUp_ = 0;
  double measuredTime_ = 0.0;
  double expectedTime_ = 0.0;
  valueHistory ratioHistory_;
  valueHistory meanHistory_;
  int32_t calibrationSlot_ = 0;

  // Transmit and gain.
  std::array<hpsdr::driveEntry, 256> driveTable_ = hpsdr::buildDriveTable(false);
  int64_t txFrequency_ = defaultFrequency;
  bool lastFramePtt_ = false;
  int32_t txHangCount_ = 0;
  int32_t gainDelay_ = 0;
  bool scalePtt_ = false;
  uint8_t gainByte_ = 0;
  bool dither_ = false;
  double rxGainScale_ = 1.0;
  int32_t minBufferLevel_ = 128;
  int64_t audioPatternPosition_ = 0;
};

void rxCommsLoopRIO(std::shared_ptr<hpsdrLink> link, std::weak_ptr<HpsdrRadio> radio);

}  // namespace vc
