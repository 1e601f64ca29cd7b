/*
 * Drives an HPSDR radio over UDP, sending command packets and taking in status, wideband and DDC
 * sample packets. The radio gathers what the commands carry into a p2CommandState and publishes it
 * to the shared p2Link, so the receive thread can send paced commands without touching the radio's
 * properties. In the other direction rxCommsLoopRIO puts stream slots on receivedRing, and
 * handleReceived, queued on the radio's executor, decodes them and returns the slots through
 * releaseRing. Starting sends the set-up packets before the one that turns run on; the socket and
 * the thread then stay for later starts.
 */
#include "radios/hpsdr/HpsdrNpRadio.h"

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdlib>
#include <span>
#include <stdexcept>
#include <thread>

#include <spdlog/spdlog.h>

#include "radios/hpsdr/hpsdrFrames.h"
#include "radios/hpsdr/hpsdrMeters.h"
#include "radios/hpsdr/receiveThread.h"
#include "runtime/holdInRange.h"
#include "runtime/runLogged.h"
#include "runtime/syncTask.h"
#include "runtime/vothreadPool.h"

namespace vc {

namespace {

constexpr int32_t widebandBlockSamples = 4 * p2::widebandSamples;
constexpr int32_t widebandFullScale = 32768;
constexpr int32_t meterPackets = 200;
// Datagrams taken per system call at most, and the batch a gather pause waits for.
constexpr int32_t receiveBatch = 32;
// The radio's microphone stream: 64 samples at 48 kHz a packet.
constexpr double microphonePacketsPerSecond = 48000.0 / 64;

void pause(int milliseconds) { std::this_thread::sleep_for(std::chrono::milliseconds(milliseconds)); }

// An amplitude ratio, not a power ratio: 20 dB gives 10 and -20 dB gives 0.1. Dividing by it takes
// the receive gain back out of the samples.
double gainDivisor(int32_t rxGain) { return std::pow(10.0, rxGain / 20.0); }

}  // namespace

// ---- Link ----

void p2Link::publish(const p2CommandState& state) {
  std::lock_guard<std::mutex> l(stateLock_);
  state_ = state;
}

p2CommandState p2Link::commandState() const {
  std::lock_guard<std::mutex> l(stateLock_);
  return state_;
}

template <class Write>
bool p2Link::sendPacket(uint16_t port, int32_t length, Write&& write) {
  const int32_t slots = socket.sendCount();
  if (!socket.isOpen() || slots <= 0) return false;
  // The atomic step gives concurrent senders different slots, so one does not write over the
  // packet another is still filling until the positions come round again.
  const auto slot = static_cast<int32_t>(sendPosition_.fetch_add(1, std::memory_order_relaxed) % static_cast<uint32_t>(slots));
  uint8_t* data = socket.sendData(slot);
  if (!data) return false;
  write(data);
  if (socket.sendTo(slot, port, length) != 0) return false;
  sent_.fetch_add(1, std::memory_order_relaxed);
  return true;
}

bool p2Link::sendGeneral() { return sendPacket(p2::generalPort, p2::generalBytes, p2::writeGeneral); }

bool p2Link::sendTransmitterSpecific() {
  return sendPacket(p2::transmitterPort, p2::transmitterBytes, p2::writeTransmitterSpecific);
}

bool p2Link::sendDdcSpecific() {
  // Works on a copy, so the packet cannot mix values of two states while the radio publishes a new
  // one.
  const p2CommandState s = commandState();
  return sendPacket(p2::ddcSpecificPort, p2::ddcSpecificBytes,
                    [&](uint8_t* out) { p2::writeDdcSpecific(out, s.records, s.maxHwReceivers, s.sampleRate); });
}

bool p2Link::sendHighPriority() {
  // The state read and the send are one step: a paced packet built from a state with run on
  // must leave before the stop packet that follows it, or the radio would start again.
  std::lock_guard<std::mutex> order(highPriorityOrder_);
  const p2CommandState s = commandState();
  return sendPacket(p2::highPriorityPort, p2::highPriorityBytes, [&](uint8_t* out) {
    p2::writeHighPriority(out, s.run, std::span(s.frequencies.data(), static_cast<std::size_t>(s.records)),
                          s.maxHwReceivers, s.clockFrequency, s.attenuation);
  });
}

// ---- Radio ----

HpsdrNpRadio::HpsdrNpRadio(std::shared_ptr<syncTask> creator) : Radio(creator), link_(std::make_shared<p2Link>()) {
  SampleRate.onChange = [this] { sampleRateChanged(); };
  // The command state follows every value the packets carry.
  rxGain.onChange = [this] {
    if (holdInRange(rxGain, -hpsdr::mostGainDb, hpsdr::mostGainDb, "HpsdrNpRadio rxGain")) publishCommandState();
  };
  maxRxRFGain.onChange = [this] {
    if (holdInRange(maxRxRFGain, -hpsdr::mostGainDb, hpsdr::mostGainDb, "HpsdrNpRadio maxRxRFGain")) publishCommandState();
  };
  clockFrequency.onChange = [this] { publishCommandState(); };
  maxHwReceivers.onChange = [this] {
    if (holdInRange(maxHwReceivers, 1, p2::maxPhaseWords, "HpsdrNpRadio maxHwReceivers")) publishCommandState();
  };
  // Pool arrays come as the pool hands them out: the wideband blocks start zeroed.
  publishWideband(hpsdr::zeroedWideband(widebandBlockSamples));
  widebandFill_ = hpsdr::zeroedWideband(widebandBlockSamples);
  if (receiverRecords().empty()) appendReceiver(firstReceiverFrequency);
  for (auto [value, label] : {std::pair{48000, "48k"}, {96000, "96k"}, {192000, "192k"}, {384000, "384k"},
                              {768000, "768k"}, {1536000, "1536k"}})
    SampleRates.add(makeValueLabelItem(executor(), value, label));
  publishCommandState();
}

HpsdrNpRadio::~HpsdrNpRadio() {
  // The thread ends first, so that no paced packet can follow the stop packet. stopRadio has to do
  // without self() here, since shared_from_this throws while the object is being destroyed.
  hpsdr::endReceiveThread(link_->quit, link_->thread);
  // A started radio is stopped as Radio_stop would: hardware with its watchdog off streams on for
  // ever otherwise.
  if (run_) stopRadio();
}

std::shared_ptr<HpsdrNpRadio> HpsdrNpRadio::makeForApi(std::shared_ptr<syncTask> globalExecutor) {
  return std::make_shared<HpsdrNpRadio>(std::move(globalExecutor));
}

std::shared_ptr<HpsdrNpRadio> HpsdrNpRadio::self() {
  return std::static_pointer_cast<HpsdrNpRadio>(shared_from_this());
}

void HpsdrNpRadio::appendReceiver(int64_t frequency) {
  receiverRecord record;
  record.chunk = buff<complexFloat>(512);
  record.frequency = frequency;
  record.sampleRate = SampleRate.get();
  Radio::appendReceiver(record);
}

void HpsdrNpRadio::publishCommandState() {
  p2CommandState s;
  s.run = run_;
  s.clockFrequency = clockFrequency.get();
  s.maxHwReceivers = maxHwReceivers.get();
  s.sampleRate = SampleRate.get();
  // The part of the gain not wanted goes out as attenuation: maxRxRFGain 20 with rxGain 14 gives
  // 6.
  s.attenuation = maxRxRFGain.get() - rxGain.get();
  s.records = static_cast<int32_t>(std::min<std::size_t>(receiverRecords().size(), p2::maxPhaseWords));
  for (int32_t i = 0; i < s.records; ++i)
    s.frequencies[static_cast<std::size_t>(i)] = receiverRecords()[static_cast<std::size_t>(i)].frequency;
  link_->publish(s);
  // The packets expected per second from all receivers in the state, plus the 750 of the
  // microphone stream; 0 while stopped. The gather pause is derived from this, so it changes with
  // the rate and the number of receivers.
  const double packetsPerSecond =
      s.run ? s.records * static_cast<double>(s.sampleRate) / p2::ddcIqSamples + microphonePacketsPerSecond : 0.0;
  link_->socket.setGatherPause(
      link_->socket.gatherPauseFor(packetsPerSecond, receiveBatch, hpsdr::mostGatherPauseMicroseconds));
}

void HpsdrNpRadio::sampleRateChanged() {
  {
    // The lock covers the receivers' change of rate and ends before the state is published. The
    // radio learns the new rate from the next DDC-specific packet, which the receive thread sends
    // in its own rhythm.
    const auto l = lockState();
    setReceiverRates(SampleRate.get());
  }
  publishCommandState();
}

void HpsdrNpRadio::openRadio() {
  const auto parsed = parseIpv4(ipAddress.get());
  if (!parsed) throw std::invalid_argument("HpsdrNpRadio ipAddress is no IPv4 address: " + ipAddress.get());
  link_->radioAddress = *parsed;
  if (receiverRecords().empty()) {
    const auto l = lockState();
    appendReceiver(firstReceiverFrequency);
  }
  if (channels().empty()) addVtrx(firstChannelFrequency, 0, 0);
  setWidebandSpan(static_cast<double>(clockFrequency.get() / 2));
}

void HpsdrNpRadio::startRadio() {
  if (!opened_) {
    openRadio();
    link_->socket.open(link_->radioAddress, {p2::receiveSlots, p2::sendSlots, p2::slotBytes});
    // Set once the socket is open: after a bad address or a failed open the next start tries
    // again, while later starts skip this block.
    opened_ = true;
    // The thread shares the link but holds the radio weakly, so it does not keep a released radio
    // alive. self() needs a shared_ptr owner, so this could not be done in the constructor.
    link_->thread = std::thread(rxCommsLoopRIO, link_, std::weak_ptr<HpsdrNpRadio>(self()));
  }
  // On a start after a stop run_ is still false, so a paced packet sent during the pauses below
  // cannot start the stream before the set-up is complete.
  publishCommandState();
  link_->sendGeneral();
  pause(4);
  sendDdcSpecific();
  pause(2);
  link_->sendTransmitterSpecific();
  pause(2);
  // Set and published before the send, because the link builds the packet from the published state
  // and not from run_.
  run_ = true;
  publishCommandState();
  sendHighPriority();
}

void HpsdrNpRadio::stopRadio() {
  run_ = false;
  publishCommandState();
  sendHighPriority();
}

void HpsdrNpRadio::sendHighPriority() { link_->sendHighPriority(); }

void HpsdrNpRadio::sendDdcSpecific() { link_->sendDdcSpecific(); }

// Nothing is sent here. The receive thread's next high-priority packet carries the new
// frequencies; with one per 32 microphone packets at 750 a second, that is about every 43 ms.
void HpsdrNpRadio::updateFrequencies() { publishCommandState(); }

void HpsdrNpRadio::addReceiver(int64_t frequency) {
  appendReceiver(frequency);
  publishCommandState();
}

// ---- Received packets ----

void HpsdrNpRadio::countShort(int32_t slot) {
  const int64_t count = shortPackets_.fetch_add(1, std::memory_order_relaxed) + 1;
  shortLine_("HpsdrNpRadio dropped a packet of {} bytes ({} so far)", link_->socket.receiveLength(slot), count);
}

// The slot goes through the ring because the receive thread is the one that posts slots back to
// the socket. A slot that is not pushed is lost to reception.
void HpsdrNpRadio::release(int32_t slot) { link_->releaseRing.push(slot); }

void HpsdrNpRadio::HighPriorityStatuspacketRIO(int32_t slot) {
  const rioSocket& socket = link_->socket;
  if (const auto overload = p2::readOverload(socket.receiveData(slot), socket.receiveLength(slot)))
    adcOvl.set(*overload, true);
  else
    countShort(slot);
  release(slot);
}

void HpsdrNpRadio::handleWbRxPacketRIO(int32_t slot) {
  const rioSocket& socket = link_->socket;
  if (const auto packet = p2::readWideband(socket.receiveData(slot), socket.receiveLength(slot)))
    handleWideband(*packet);
  else
    countShort(slot);
  release(slot);
}

void HpsdrNpRadio::handleWideband(const p2::widebandPacket& packet) {
  const uint32_t q = packet.sequence % 4;
  // With rxGain 0 a sample of 16384 becomes about 0.00195; with 20 dB it becomes a tenth of that.
  const double w = (1.0 / 8388607.0) / gainDivisor(rxGain.get());
  float* fill = widebandFill_.data + q * p2::widebandSamples;
  for (int32_t k = 0; k < p2::widebandSamples; ++k) {
    const int16_t s = p2::widebandSample(packet.samples, k);
    // Widened to 32 bits, so -32768 counts as 32768, which is widebandFullScale.
    widebandPeak_ = std::max(widebandPeak_, std::abs(int32_t{s}));
    fill[k] = static_cast<float>(s * w);
  }
  // The fourth quarter publishes the block whether or not the others came; a lost one stays zero.
  // If the fourth itself is lost, nothing is published and the next round writes over the
  // quarters.
  if (q == 3) {
    publishWideband(widebandFill_);
    widebandFill_ = hpsdr::zeroedWideband(widebandBlockSamples);
  }
  // This compares the count before the increment, so after a reset to 0 the next reading comes
  // with the 202nd packet.
  if (widebandPackets_++ > meterPackets) {
    widebandPackets_ = 0;
    hpsdr::publishAdcPeak(adcPeak, adcPeakDBFS, widebandPeak_, widebandFullScale);
    widebandPeak_ = 0;
  }
}

void HpsdrNpRadio::handleRxPacketRIO(int32_t slot, int32_t ddc) {
  // The stream ports can cover more DDCs than there are receivers; a packet for a missing one is
  // released without being counted as short.
  if (ddc >= 0 && static_cast<std::size_t>(ddc) < receiverRecords().size()) {
    const rioSocket& socket = link_->socket;
    if (const auto packet = p2::readDdcIq(socket.receiveData(slot), socket.receiveLength(slot)))
      handleDdcIq(*packet, ddc);
    else
      countShort(slot);
  }
  release(slot);
}

void HpsdrNpRadio::handleDdcIq(const p2::ddcIqPacket& packet, int32_t ddc) {
  if (!takeSequence(static_cast<std::size_t>(ddc), packet.sequence)) ep6SeqErrors.set(ep6SeqErrors.get() + 1, true);
  const receiverRecord& record = receiverRecords()[static_cast<std::size_t>(ddc)];
  // Worked out in double, since 2147483647 has no exact float. Full scale becomes 1 at rxGain 0
  // and 0.1 at 20 dB.
  const auto k = static_cast<float>((1.0 / 2147483647.0) / gainDivisor(rxGain.get()));
  const bool oddZone = hpsdr::nyquistZone(record.frequency, clockFrequency.get()) % 2 != 0;
  // Captured by reference and moved on by each fill, so processRxChunk may ask for the samples in
  // several parts.
  const uint8_t* at = packet.samples;
  processRxChunk(
      [&](complexFloat* out, uint64_t n) {
        p2::unpackDdcIq(at, out, n, k, oddZone);
        at += n * p2::ddcIqSampleBytes;
      },
      static_cast<uint64_t>(p2::ddcIqSamples), ddc);
}

bool HpsdrNpRadio::streamPort(uint16_t port) noexcept {
  // handleReceived relies on this test: a queued packet that is neither status nor wideband has a
  // DDC port, so its index runs from 0 to ddcStreams - 1.
  return port == p2::statusPort || port == p2::widebandPort ||
         (port >= p2::firstDdcPort && port < p2::firstDdcPort + p2::ddcStreams);
}

bool HpsdrNpRadio::queueReceived() {
  // The task owns a reference, so the radio lives until the task has run.
  auto radio = self();
  return executor()->queueSeqProcess(taskEntry([radio] { radio->handleReceived(); }, "handleRxPacketRIO"), *radio);
}

// Each packet runs as its own task would, under that task's name: one that fails is logged as
// that task and the rest still run.
void HpsdrNpRadio::handleReceived() {
  // Runs until the ring is empty, so it may also take slots pushed after the task was queued; a
  // later task then finds nothing and ends.
  for (int32_t slot = link_->receivedRing.pop(); slot >= 0; slot = link_->receivedRing.pop()) {
    const uint16_t port = link_->socket.receivePeer(slot).port;
    if (port == p2::statusPort)
      runLogged(seqTaskFailure, "HighPriorityStatuspacketRIO", [&] { HighPriorityStatuspacketRIO(slot); });
    else if (port == p2::widebandPort)
      runLogged(seqTaskFailure, "handleWbRxPacketRIO", [&] { handleWbRxPacketRIO(slot); });
    else
      runLogged(seqTaskFailure, "handleRxPacketRIO", [&] { handleRxPacketRIO(slot, port - p2::firstDdcPort); });
  }
}

// The stream packets of one read go to the radio in one task (hpsdr::handOnRead).
void rxCommsLoopRIO(std::shared_ptr<p2Link> link, std::weak_ptr<HpsdrNpRadio> radio) {
  // Microphone packets pace the command packets: the 16th of every 32 carries the DDC-specific
  // packet, the 32nd the high-priority one.
  int32_t microphonePackets = 0;
  bool gathered = false;
  while (!link->quit.load()) {
    runLogged({"rxCommsLoopRIOx {}", "rxCommsLoopRIO ??", "rxCommsLoopRIO"}, nullptr, [&] {
      const int32_t slot = link->socket.waitReceive(receiveBatch);
      // Done whether or not a packet came, so handled slots return to the socket even when the
      // stream is quiet.
      for (int32_t back = link->releaseRing.pop(); back >= 0; back = link->releaseRing.pop())
        link->socket.postReceive(back);
      if (slot >= 0) {
        const udpAddress peer = link->socket.receivePeer(slot);
        bool queued = false;
        if (peer.address == link->radioAddress) {
          if (peer.port == p2::microphonePort) {
            // The 16th packet finds 15 here. Setting 16 counts this packet, so 15 more lead to 31
            // and the 32nd takes the next branch.
            if (microphonePackets == 15) {
              link->sendDdcSpecific();
              microphonePackets = 16;
            } else if (microphonePackets == 31) {
              link->sendHighPriority();
              microphonePackets = 0;
            } else {
              ++microphonePackets;
            }
          } else if (HpsdrNpRadio::streamPort(peer.port)) {
            // A refused push leaves queued false, and the slot is posted back below.
            queued = link->receivedRing.push(slot);
            gathered = gathered || queued;
          }
        }
        // A packet that no task will read goes straight back, so the radio never goes deaf.
        if (!queued) link->socket.postReceive(slot);
      }
      hpsdr::handOnRead(gathered, link->socket, link->receivedRing, radio,
                        [](HpsdrNpRadio& r) { r.queueReceived(); });
    });
  }
}

}  // namespace vc
