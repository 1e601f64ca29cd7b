// `HpsdrNpRadio`: the driver of radios that speak openHPSDR protocol 2 over UDP. It receives
// only: the per-DDC IQ streams feed the receiver records, the wideband stream the wideband block
// and the peak meters, the status stream the overload flag.
//
// Threads: the receive thread (started by the first start) waits on the socket, hands receive
// slots back, sends the command packets that the microphone stream paces and posts one task per
// read of stream packets to the radio's executor; everything else runs on that executor. The
// thread shares only the link (socket, rings, command state) with the radio and reaches the radio
// through a weak reference, so the radio can be released while started: its destructor stops and
// joins the thread (or lets it end by itself when the last reference went on it).
#pragma once

#include <array>
#include <atomic>
#include <cstdint>
#include <memory>
#include <mutex>
#include <string>
#include <thread>

#include "chain/Radio.h"
#include "platform/rioSocket.h"
#include "radios/hpsdr/indexRing.h"
#include "radios/hpsdr/p2Packets.h"
#include "runtime/ValueLabelItem.h"
#include "runtime/asyncCollection.h"
#include "runtime/repeatLimitedLog.h"

namespace vc {

// What the command packets carry, published whole by the executor so that the receive thread
// never reads the receiver records or properties while the executor changes them.
struct p2CommandState {
  bool run = false;
  int32_t clockFrequency = 122880000;
  int32_t maxHwReceivers = 1;
  int32_t sampleRate = 48000;
  int32_t attenuation = 0;
  int32_t records = 0;
  std::array<int64_t, p2::maxPhaseWords> frequencies{};
};

// What the radio and its receive thread share.
class p2Link {
 public:
  rioSocket socket;
  // Receive slots handed back by packet tasks; producer the executor, consumer the thread. With
  // 256 receive slots it never fills.
  indexRing<257> releaseRing;
  // Received stream slots for the packet task; producer the thread, consumer the executor (or the
  // thread, once the radio is gone).
  indexRing<257> receivedRing;
  std::atomic<bool> quit{false};
  std::thread thread;
  // The radio's address (IPv4, network order); written before the thread starts.
  uint32_t radioAddress = 0;

  void publish(const p2CommandState& state);
  p2CommandState commandState() const;

  // Build and send one packet each from the published state; the executor and the receive
  // thread both call them. False when the packet could not be sent.
  bool sendGeneral();
  bool sendDdcSpecific();
  bool sendTransmitterSpecific();
  bool sendHighPriority();

  int64_t sentPackets() const noexcept { return sent_.load(std::memory_order_relaxed); }

 private:
  template <class Write>
  bool sendPacket(uint16_t port, int32_t length, Write&& write);

  // The state is written by the executor and read by the receive thread as one value.
  mutable std::mutex stateLock_;
  p2CommandState state_;
  // Send slots are taken in a cycle by both senders, so two packets never share a slot.
  std::atomic<uint32_t> sendPosition_{0};
  std::mutex highPriorityOrder_;
  std::atomic<int64_t> sent_{0};
};

class HpsdrNpRadio : public Radio {
 public:
  static constexpr int64_t firstReceiverFrequency = 1000000;
  static constexpr int64_t firstChannelFrequency = 14095600;

  explicit HpsdrNpRadio(std::shared_ptr<syncTask> creator);
  ~HpsdrNpRadio() override;
  static std::shared_ptr<HpsdrNpRadio> makeForApi(std::shared_ptr<syncTask> globalExecutor);

  asyncCollection<ValueLabelItem> SampleRates;
  asyncProperty<std::string> Mac;
  asyncProperty<std::string> ipAddress;
  asyncProperty<int32_t> txGain{0};
  asyncProperty<int32_t> rxGain{0};
  asyncProperty<int32_t> maxTxRFGain{0};
  asyncProperty<int32_t> minTxRFGain{-31};
  asyncProperty<int32_t> maxRxRFGain{0};
  asyncProperty<int32_t> minRxRFGain{-31};
  asyncProperty<int32_t> clockFrequency{122880000};
  asyncProperty<double> frequencyCalibration{1.0};
  asyncProperty<bool> autoFreqCalib{false};
  asyncProperty<int32_t> FwVersion{0};
  asyncProperty<double> Temp{0.0};
  asyncProperty<double> Current{0.0};
  asyncProperty<float> FwdPwr{0.0f};
  asyncProperty<float> RevPwr{0.0f};
  asyncProperty<float> Swr{0.0f};
  asyncProperty<bool> adcOvl{false};
  asyncProperty<int32_t> ep6SeqErrors{0};
  asyncProperty<int32_t> ep4SeqErrors{0};
  asyncProperty<double> adcPeak{0.0};
  asyncProperty<double> adcPeakDBFS{0.0};

  // Build and send one packet each from the current command state.
  void sendHighPriority();
  void sendDdcSpecific();

  // Bodies of the packet tasks; each hands its slot back when done.
  void HighPriorityStatuspacketRIO(int32_t slot);
  void handleWbRxPacketRIO(int32_t slot);
  void handleRxPacketRIO(int32_t slot, int32_t ddc);

  // Observable state for tests and benchmarks (the link's counters from any thread).
  const std::shared_ptr<p2Link>& link() const noexcept { return link_; }
  // Packets shorter than their layout, ignored (any thread).
  int64_t shortPackets() const noexcept { return shortPackets_.load(std::memory_order_relaxed); }

 protected:
  void updateFrequencies() override;
  void addReceiver(int64_t frequency) override;
  void startRadio() override;
  void stopRadio() override;

 private:
  friend void rxCommsLoopRIO(std::shared_ptr<p2Link> link, std::weak_ptr<HpsdrNpRadio> radio);
  std::shared_ptr<HpsdrNpRadio> self();
  // The status, wideband and DDC streams, which packet tasks read.
  static bool streamPort(uint16_t port) noexcept;
  // Posts one "handleRxPacketRIO" task for the slots on receivedRing; false when refused.
  bool queueReceived();
  void handleReceived();

  void openRadio();
  void appendReceiver(int64_t frequency);
  void sampleRateChanged();
  // Publishes the command state the packets are built from; on the executor after every change.
  void publishCommandState();
  void handleWideband(const p2::widebandPacket& packet);
  void handleDdcIq(const p2::ddcIqPacket& packet, int32_t ddc);
  void countShort(int32_t slot);
  void release(int32_t slot);

  std::shared_ptr<p2Link> link_;
  bool run_ = false;
  bool opened_ = false;
  // The wideband block being filled, published to the channels when full; on the executor.
  buff<float> widebandFill_;
  int32_t widebandPeak_ = 0;
  int32_t widebandPackets_ = 0;
  std::atomic<int64_t> shortPackets_{0};
  repeatLimitedLog shortLine_{spdlog::level::err};
};

void rxCommsLoopRIO(std::shared_ptr<p2Link> link, std::weak_ptr<HpsdrNpRadio> radio);

}  // namespace vc
