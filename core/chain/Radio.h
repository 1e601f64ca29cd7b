// Base of every radio driver: the radio-wide properties, the hardware receivers (one record per
// down-converter or tuner stream), the channels that listen to them, the transmitting channel,
// and the cutting of each receiver's stream into IQ chunks for its channels.
//
// Everything runs on the radio's own executor except processRxChunkLocked, which a driver's
// streaming thread calls. The mutex guards the channel list, the channels' receiver slots and
// the receiver records against that thread; every operation that changes them holds it and
// publishes to each channel the band its receivers cover, so a channel never takes the mutex.
// The driver operations addReceiver and updateFrequencies, and a driver's ptt change handler
// when removeVtrx clears ptt, are called with it held and must not take it. startRadio and
// stopRadio are called without it, so a driver may join a streaming thread that is waiting for it.
#pragma once

#include <algorithm>
#include <array>
#include <cstdint>
#include <memory>
#include <mutex>
#include <vector>

#include "chain/AudioProvider.h"
#include "chain/vtrx.h"
#include "runtime/asyncObject.h"
#include "runtime/asyncProperty.h"
#include "runtime/bareEvent.h"
#include "runtime/buff.h"

namespace vc {

// One hardware receiver.
struct receiverRecord {
  // The chunk being filled; shared read-only by its channels' tasks once posted.
  buff<complexFloat> chunk;
  // Centre in Hz, relative to TransceiverOffset.
  int64_t frequency = 0;
  int32_t sampleRate = 48000;
  // The next expected packet number of a driver that numbers its packets.
  int32_t sequence = 0;
  int64_t fillPos = 0;
  // The receiver's id at a remote IQ server.
  int32_t remoteId = 0;
  // ADC (0 to 3) whose signal the receiver takes.
  int32_t adc = 0;
};

// 512 samples up to 48000 Hz, else 512 x the smallest power of two not below rate / 48000.
int64_t chunkSizeFor(int32_t sampleRate) noexcept;

class Radio : public asyncObject {
 public:
  // Makes an executor of its own on the pool of the one given. Channels use the catalogue given
  // for their sound devices (the process's own without one).
  explicit Radio(const std::shared_ptr<syncTask>& creator, AudioProvider* audio = nullptr);
  ~Radio() override;

  // (new channel handle, frequency, SampleRate when delivered, owner id)
  bareEvent<void (*)(void*, int64_t, int32_t, int32_t)> vtrxAdded;

  asyncProperty<bool> ptt{false};
  asyncProperty<int32_t> maxHwReceivers{1};
  asyncProperty<int32_t> maxADCs{1};
  asyncProperty<bool> canTransmit{false};
  asyncProperty<double> rxLevelCalibration{1.0};
  asyncProperty<int32_t> sentPackets{0};
  asyncProperty<int32_t> receivedPackets{0};
  asyncProperty<int32_t> SampleRate{48000};
  asyncProperty<bool> disableVirtualReceivers{false};
  asyncProperty<int64_t> TransceiverOffset{0};
  asyncProperty<int32_t> drive{0};
  asyncProperty<int32_t> TuneDrive{0};
  asyncProperty<bool> RadioPtt{false};
  asyncProperty<int32_t> cwHangTime{120};
  asyncProperty<bool> cwInternal{false};
  asyncProperty<double> ValidBandwidthRatio{0.95};

  // Bodies of the method exports. addVtrx returns the new channel, or empty when frequency -1
  // names a receiver record that does not exist (logged; nothing is made). removeVtrx compares
  // the value with the channel objects' addresses and never reads through it.
  std::shared_ptr<vtrx> addVtrx(int64_t frequency, int32_t receiverIndex, int32_t ownerId);
  void removeVtrx(void* channel);
  void start();
  void stop();

  // Maps the channel's passband onto a receiver for each ADC bit of adcMask (body of
  // "radio.setRxFrequency"), and re-centres the receivers over their channels.
  void assignReceivers(int64_t frequency, vtrx* channel, int32_t adcMask);
  void replanReceivers();
  // Body of "radio.setPtt", reading the channel's ptt now.
  void setPttFrom(vtrx& channel);
  // Body of "radio.transmit".
  void transmitBlock(buff<complexFloat> block) { transmit(std::move(block)); }
  // Asks the transmitting channel for its next 126-sample block: posts "modulate" to it. On the
  // radio's executor or under the mutex; nothing without a transmitting channel.
  void requestTransmitBlock();

  // Delivers count samples of receiver receiverIndex: fill(destination, n) writes the next n
  // samples at destination and is called once per chunk the samples touch; each full chunk goes
  // to the receiver's channels. On the radio's executor.
  template <class Fill>
  void processRxChunk(Fill&& fill, uint64_t count, int32_t receiverIndex);
  // The same for receiver 0, from a driver's streaming thread; holds the mutex for the call.
  template <class Fill>
  void processRxChunkLocked(Fill&& fill, uint64_t count);

  // On the radio's executor (or under the mutex).
  const std::vector<std::shared_ptr<vtrx>>& channels() const noexcept { return vtrxs; }
  const std::vector<receiverRecord>& receiverRecords() const noexcept { return receivers; }
  vtrx* transmittingChannel() const noexcept { return transmittingVtrx; }
  int32_t guard() const noexcept { return guardHz; }

  // Added below and above a channel's filter edges when fitting receivers and judging coverage.
  static constexpr int32_t marginHz = 1000;

 protected:
  virtual void updateFrequencies();
  virtual void addReceiver(int64_t frequency);
  virtual void transmit(buff<complexFloat> block);
  virtual void startRadio();
  virtual void stopRadio();

  // Doors for the drivers. The mutex guards what the streaming threads share (see the top).
  std::unique_lock<std::mutex> lockState() { return std::unique_lock<std::mutex>(mutex); }
  // Receiver records: under the mutex, or before the radio is shared. A change of rate or
  // frequency republishes every channel's coverage.
  void appendReceiver(receiverRecord record) { receivers.push_back(std::move(record)); }
  void setReceiverRates(int32_t sampleRate);
  void setReceiverRate(std::size_t receiver, int32_t sampleRate);
  void setReceiverFrequency(std::size_t receiver, int64_t frequency);
  void setLastRemoteId(int32_t id);
  // Whether the packet number is the one receiver `receiver` expects; it then expects the next.
  bool takeSequence(std::size_t receiver, uint32_t sequence);
  // The latest wideband block and its span in Hz, passed with every chunk; on the executor.
  void publishWideband(buff<float> block) { widebandBlock = std::move(block); }
  void setWidebandSpan(double span) noexcept { widebandSpan = span; }
  // Planning options of the hardware, under the mutex: a spur at the centre frequency keeps
  // the centre out of every passband; a receiver serving one ADC may be moved to another.
  void setAvoidCentreInPassband(bool avoid) noexcept { avoidCentreInPassband = avoid; }
  void setAdcRebind(bool allow) noexcept { allowAdcRebind = allow; }

 private:
  friend class RadioProbe;

  void assignReceiversUnlocked(int64_t frequency, vtrx* channel, int32_t adcMask);
  void replanUnlocked();
  void updateGuard();
  void ratioAccepted(double ratio);
  // Tells every channel the band its receivers cover; under the mutex, after any change to the
  // slots, the records' rates or frequencies, the ratio or the offset.
  void publishCoverage();
  bool covers(int32_t r, int32_t adc, int64_t lo, int64_t hi, int64_t usable) const;
  void chunkFull(receiverRecord& rec, int32_t receiverIndex);
  template <class Fill>
  void deliver(Fill& fill, uint64_t count, int32_t receiverIndex);

  std::vector<std::shared_ptr<vtrx>> vtrxs;
  std::vector<receiverRecord> receivers;
  // Always a member of vtrxs, or null.
  vtrx* transmittingVtrx = nullptr;
  buff<float> widebandBlock;
  double widebandSpan = 0.0;
  bool firstStart = true;
  // Part of a receiver's half-width kept free at each edge; from ValidBandwidthRatio.
  int32_t guardHz = 1000;
  bool avoidCentreInPassband = false;
  bool allowAdcRebind = true;
  std::mutex mutex;
  AudioProvider* audio_;
  // The last ratio accepted, the one the planning works with.
  double acceptedRatio_ = 0.95;
};

template <class Fill>
void Radio::deliver(Fill& fill, uint64_t count, int32_t receiverIndex) {
  if (receiverIndex < 0 || static_cast<std::size_t>(receiverIndex) >= receivers.size()) return;
  receiverRecord& rec = receivers[static_cast<std::size_t>(receiverIndex)];
  while (count > 0) {
    // A record made without a first chunk gets one by the rule, so the loop always advances.
    if (rec.chunk.count == 0 || static_cast<uint64_t>(rec.fillPos) > rec.chunk.count) {
      rec.chunk = buff<complexFloat>(static_cast<uint64_t>(chunkSizeFor(rec.sampleRate)));
      rec.fillPos = 0;
    }
    const uint64_t n = std::min<uint64_t>(rec.chunk.count - static_cast<uint64_t>(rec.fillPos), count);
    fill(rec.chunk.data + rec.fillPos, n);
    rec.fillPos += static_cast<int64_t>(n);
    if (static_cast<uint64_t>(rec.fillPos) == rec.chunk.count) chunkFull(rec, receiverIndex);
    count -= n;
  }
}

template <class Fill>
void Radio::processRxChunk(Fill&& fill, uint64_t count, int32_t receiverIndex) {
  deliver(fill, count, receiverIndex);
}

template <class Fill>
void Radio::processRxChunkLocked(Fill&& fill, uint64_t count) {
  std::lock_guard<std::mutex> l(mutex);
  deliver(fill, count, 0);
}

}  // namespace vc
