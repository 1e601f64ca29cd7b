/*
 * Drives a protocol 1 radio: it opens the socket, starts and stops streaming, queues register
 * writes, picks filter outputs and runs the receive thread. The executor never sends a frame
 * itself; it fills a send slot and pushes it on txRing, and the thread sends it. Received slots
 * travel the other way over receivedRing to a task on the executor and come back over releaseRing
 * to be posted again. The running flag decides whether the thread passes packets on, and unsent
 * keeps the executor from reusing a slot still waiting to be sent. The socket and thread are
 * created by the first start and kept over later stops and starts.
 */
#include "radios/hpsdr/HpsdrRadio.h"

#include <algorithm>
#include <chrono>
#include <cstring>
#include <thread>

#include <spdlog/spdlog.h>

#include "platform/threadPriority.h"
#include "radios/hpsdr/hpsdrDefaults.h"
#include "radios/hpsdr/hpsdrMeters.h"
#include "radios/hpsdr/receiveThread.h"
#include "runtime/holdInRange.h"
#include "runtime/runLogged.h"
#include "runtime/syncTask.h"

namespace vc {

namespace {

constexpr int32_t historyWindow = 180000;
// Multiplied by maxHwReceivers at the first start only, so the number of receive slots stays fixed
// while the radio exists.
constexpr int32_t slotsPerReceiver = 128;

void pause(int milliseconds) { std::this_thread::sleep_for(std::chrono::milliseconds(milliseconds)); }

}  // namespace

HpsdrRadio::HpsdrRadio(std::shared_ptr<syncTask> creator)
    : Radio(creator), link_(std::make_shared<hpsdrLink>()), ratioHistory_(historyWindow), meanHistory_(historyWindow) {
  receiverRecord first;
  first.chunk = buff<complexFloat>(512);
  first.frequency = defaultFrequency;
  first.sampleRate = 48000;
  appendReceiver(first);
  // Pool arrays come as the pool hands them out: silence and the wideband blocks start zeroed.
  std::fill_n(silenceBlock_.data, silenceBlock_.count, complexFloat{});
  // Two separate blocks: one is published for readers while the other is being filled, so filling
  // never changes what a reader sees.
  publishWideband(hpsdr::zeroedWideband(hpsdr::wideBlockSamples));
  widebandFill_ = hpsdr::zeroedWideband(hpsdr::wideBlockSamples);
  updateGainState();

  for (auto [value, label] : {std::pair{48000, "48k"}, {96000, "96k"}, {192000, "192k"}, {384000, "384k"}})
    SampleRates.add(makeValueLabelItem(executor(), value, label));
  rfAgcModes.add(makeValueLabelItem(executor(), 0, "off"));
  rfAgcModes.add(makeValueLabelItem(executor(), 2, "max"));
  FilterSet.set(std::make_shared<J16Filter>(executor()), true);
  canTransmit.set(true, true);

  // The handlers are attached last, after the records, blocks and gain state they work on have
  // been set up.
  txGain.onChange = [this] {
    if (holdInRange(txGain, -hpsdr::mostGainDb, hpsdr::mostGainDb, "HpsdrRadio txGain")) updateGainState();
  };
  rxGain.onChange = [this] {
    if (holdInRange(rxGain, -hpsdr::mostGainDb, hpsdr::mostGainDb, "HpsdrRadio rxGain")) updateGainState();
  };
  minRxRFGain.onChange = [this] { holdInRange(minRxRFGain, -hpsdr::mostGainDb, hpsdr::mostGainDb, "HpsdrRadio minRxRFGain"); };
  // Keying or unkeying clears the gain delay before the gain state is worked out again, so a delay
  // left from the previous state does not carry over.
  ptt.onChange = [this] {
    gainDelay_ = 0;
    updateGainState();
  };
  SampleRate.onChange = [this] { sampleRateChanged(); };
  maxHwReceivers.onChange = [this] { holdInRange(maxHwReceivers, 1, hpsdr::mostReceivers, "HpsdrRadio maxHwReceivers"); };
  paBias0.onChange = [this] { queueBias(paBias0.get(), 0x00); };
  paBias1.onChange = [this] { queueBias(paBias1.get(), 0x10); };
  paExtBias0.onChange = [this] { extBiasChanged(); };
}

HpsdrRadio::~HpsdrRadio() {
  // This has to come first: once the thread has ended, nothing else uses the socket and the stop
  // command below can be sent from here.
  hpsdr::endReceiveThread(link_->quit, link_->thread);
  // A started radio is stopped as Radio_stop would: hardware with its watchdog off streams on for
  // ever otherwise. The thread that sends queued frames is gone, so the command goes straight out.
  if (!link_->running.load()) return;
  const int32_t slot = link_->socket.getSendBuffer(hpsdr::commandBytes);
  if (uint8_t* data = link_->socket.sendData(slot)) {
    hpsdr::writeStopCommand(data);
    link_->socket.send(slot);
  }
  link_->running.store(false);
}

std::shared_ptr<HpsdrRadio> HpsdrRadio::makeForApi(std::shared_ptr<syncTask> globalExecutor) {
  return std::make_shared<HpsdrRadio>(std::move(globalExecutor));
}

// Needs a shared_ptr that already owns the radio, so neither the constructor nor the destructor
// may call it.
std::shared_ptr<HpsdrRadio> HpsdrRadio::self() { return std::static_pointer_cast<HpsdrRadio>(shared_from_this()); }

// Runs once, from the first start. Default rows are added only to empty tables, so rows that are
// already there are kept.
void HpsdrRadio::openRadio() {
  if (J16Set.size() == 0) {
    for (int32_t limit : hpsdr::defaultJ16Limits) {
      auto row = std::make_shared<J16>(executor());
      row->maxfrequency.set(limit, true);
      row->rx.set(0, true);
      row->tx.set(0, true);
      J16Set.add(std::move(row));
    }
  }
  if (FwdPwrCalibration.size() == 0) {
    for (auto [in, out] : hpsdr::defaultPowerCalibration) {
      auto point = std::make_shared<calibLine>(executor());
      point->inp.set(in, true);
      point->outp.set(out, true);
      FwdPwrCalibration.add(std::move(point));
    }
  }
  // Text that is no dotted IPv4 address leaves 0.0.0.0, which the socket takes for no radio.
  radioAddress_ = parseIpv4(ipAddress.get()).value_or(0);
  if (channels().empty()) addVtrx(defaultFrequency, 0, 0);
  // The span is half the sampling clock: 73728000 gives 36864000 Hz.
  setWidebandSpan(static_cast<double>(clockFrequency.get() / 2));
  driveTable_ = hpsdr::buildDriveTable(HLite2Gain.get());
}

void HpsdrRadio::startRadio() {
  updateGainState();
  if (!opened_) {
    openRadio();
    const int32_t slots = std::max(1, maxHwReceivers.get()) * slotsPerReceiver;
    const rioSocket::slotLayout layout{slots, hpsdr::sendSlots, hpsdr::frameBytes};
    // Only openFailedConnect counts as not connected; that case is tried again at every start,
    // below.
    connected_ = link_->socket.openConnected(radioAddress_, hpsdr::radioPort, layout) != rioSocket::openFailedConnect;
    // Cleared before the thread exists, so packets that arrive before the start command go back to
    // the socket instead of to a task.
    link_->running.store(false);
    recomputeReceiveBatch();
    link_->thread = std::thread(rxCommsLoopRIO, link_, std::weak_ptr<HpsdrRadio>(self()));
    opened_ = true;
    pause(100);
  }
  if (!connected_) connected_ = link_->socket.connect() == 0;
  ep2Sequence_ = 0;
  // Ten frames of silence go out ahead of the start command, in two rounds of five that each begin
  // the command round robin at 0, so the radio gets settings before it streams.
  for (int round = 0; round < 2; ++round) {
    roundRobinIndex_ = 0;
    for (int k = 0; k < 5; ++k) {
      sendcommandcontrol(silenceBlock_);
      pause(1);
    }
  }
  // Set before the start command is queued, so the first packet of the new stream is compared with
  // 0 and not with the count of the last run.
  expectedEp6Sequence_ = 0;
  sendCommand(true);
}

void HpsdrRadio::stopRadio() { sendCommand(false); }

// Start and stop share this path. Without a free send slot it logs, returns and leaves the running
// flag as it was.
void HpsdrRadio::sendCommand(bool start) {
  const int32_t slot = takeSendBuffer(hpsdr::commandBytes);
  uint8_t* data = link_->socket.sendData(slot);
  if (!data) {
    if (start)
      spdlog::error("***no tx buffers****");
    else
      spdlog::error("HpsdrRadio::stopRadio no tx buffers {}", slot);
    return;
  }
  if (start) {
    pause(20);
    hpsdr::writeStartCommand(data, DisableWatchdog.get());
  } else {
    hpsdr::writeStopCommand(data);
  }
  queueFrame(slot);
  if (start) roundRobinIndex_ = 0;
  link_->running.store(start);
}

// The acquire load pairs with the thread's release decrement after each send, so a slot counted as
// free here is one whose send has returned.
int32_t HpsdrRadio::takeSendBuffer(int32_t length) {
  if (link_->unsent.load(std::memory_order_acquire) >= link_->socket.sendCount()) return -1;
  return link_->socket.getSendBuffer(length);
}

bool HpsdrRadio::queueFrame(int32_t slot) {
  // Counted before the push, because the thread may pop and send the slot at once and would
  // otherwise lower the count below zero. A refused push takes the count back.
  link_->unsent.fetch_add(1, std::memory_order_relaxed);
  if (link_->txRing.push(slot)) return true;
  link_->unsent.fetch_sub(1, std::memory_order_relaxed);
  return false;
}

// Sends nothing itself; it moves the command round robin to step 2 for the frames that follow.
void HpsdrRadio::updateFrequencies() { roundRobinIndex_ = 2; }

void HpsdrRadio::addReceiver(int64_t frequency) {
  receiverRecord record;
  record.chunk = buff<complexFloat>(512);
  record.frequency = frequency;
  record.sampleRate = SampleRate.get();
  // A running radio is stopped around the change. The 20 ms let the thread send the queued stop
  // command before the record is added, and the timing statistics are cleared because the gap
  // would distort them.
  if (stopToAddReceiver.get() && link_->running.load()) {
    stopRadio();
    pause(20);
    appendReceiver(record);
    startRadio();
    clearTimingStatistics();
  } else {
    appendReceiver(record);
    roundRobinIndex_ = 0;
  }
  recomputeReceiveBatch();
}

void HpsdrRadio::recomputeReceiveBatch() {
  const auto n = static_cast<int32_t>(receiverRecords().size());
  // The batch grows with the data rate: 1 receiver at 48000 gives 1, 4 receivers at 192000 give
  // 16. The product is taken in 64 bits, and the lower bound of 1 also covers an empty receiver
  // list.
  const int32_t batch = static_cast<int32_t>(std::clamp<int64_t>(int64_t{n} * SampleRate.get() / 48000, 1, 4096));
  link_->receiveBatch.store(batch);
  // A packet carries two USB frames. One receiver has 63 samples per frame, so at 48000 that is
  // 126 samples per packet and about 381 packets per second. No receivers gives a rate of 0
  // instead of a division by zero.
  const int32_t samplesPerPacket = n > 0 ? 2 * hpsdr::samplesPerUsbFrame(n) : 0;
  const double packetsPerSecond = samplesPerPacket > 0 ? static_cast<double>(SampleRate.get()) / samplesPerPacket : 0.0;
  link_->socket.setGatherPause(link_->socket.gatherPauseFor(packetsPerSecond, batch, hpsdr::mostGatherPauseMicroseconds));
}

void HpsdrRadio::sampleRateChanged() {
  {
    // The lock covers only the change of the records. Timing gathered at the old rate is then
    // dropped, so the two rates never mix in one average.
    const auto l = lockState();
    setReceiverRates(SampleRate.get());
  }
  recomputeReceiveBatch();
  clearTimingStatistics();
}

void HpsdrRadio::clearTimingStatistics() {
  warmUp_ = 0;
  ratioHistory_.clear();
  meanHistory_.clear();
  measuredTime_ = 0.0;
  expectedTime_ = 0.0;
}

void HpsdrRadio::queueCommand(const hpsdr::ccCommand& command) { commandQueue_.push_back(command); }

// A change made while biasEnabled is false queues nothing; writeBias reads the properties afresh
// when it is called.
void HpsdrRadio::queueBias(int32_t value, uint8_t c3) {
  if (!biasEnabled.get()) return;
  const int32_t fw = FwVersion.get();
  queueCommand(hpsdr::registerWrite(hpsdr::biasDevice(fw), c3, hpsdr::biasByte(value, fw), 4));
}

void HpsdrRadio::extBiasChanged() {
  if (!biasEnabled.get()) return;
  queueCommand(hpsdr::registerWrite(hpsdr::extBiasDevice, 0x00, static_cast<uint8_t>(paExtBias0.get()), 4));
}

void HpsdrRadio::writeBias() {
  if (!biasEnabled.get()) return;
  const int32_t fw = FwVersion.get();
  queueCommand(hpsdr::registerWrite(hpsdr::biasDevice(fw), 0x20, hpsdr::biasByte(paBias0.get(), fw), 40));
  queueCommand(hpsdr::registerWrite(hpsdr::biasDevice(fw), 0x30, hpsdr::biasByte(paBias1.get(), fw), 40));
}

void HpsdrRadio::writeExtBias() {
  if (!biasEnabled.get()) return;
  queueCommand(hpsdr::registerWrite(hpsdr::extBiasDevice, 0x20, static_cast<uint8_t>(paExtBias0.get()), 40));
}

// Only the low 16 bits are used, high byte first: 0x1234 queues 0x12 for 0xC0 and 0x34 for 0xD0.
void HpsdrRadio::writeMac(int32_t value) {
  const uint8_t device = hpsdr::biasDevice(FwVersion.get());
  queueCommand(hpsdr::registerWrite(device, 0xC0, static_cast<uint8_t>(value >> 8), 40));
  queueCommand(hpsdr::registerWrite(device, 0xD0, static_cast<uint8_t>(value), 40));
}

// Four writes, most significant byte first: 0x01020304 queues 1, 2, 3 and 4 for 0x80, 0x90, 0xA0
// and 0xB0.
void HpsdrRadio::writeIP(int32_t value) {
  const uint8_t device = hpsdr::biasDevice(FwVersion.get());
  const auto v = static_cast<uint32_t>(value);
  queueCommand(hpsdr::registerWrite(device, 0x80, static_cast<uint8_t>(v >> 24), 40));
  queueCommand(hpsdr::registerWrite(device, 0x90, static_cast<uint8_t>(v >> 16), 40));
  queueCommand(hpsdr::registerWrite(device, 0xA0, static_cast<uint8_t>(v >> 8), 40));
  queueCommand(hpsdr::registerWrite(device, 0xB0, static_cast<uint8_t>(v), 40));
}

void HpsdrRadio::writeStatus(int32_t value) {
  queueCommand(hpsdr::registerWrite(hpsdr::biasDevice(FwVersion.get()), 0x60, static_cast<uint8_t>(value), 40));
}

int32_t HpsdrRadio::selectFilterBits(int64_t frequency, bool transmit) const {
  if (UseJ16.get()) {
    // The first row whose limit reaches the frequency wins, so rows must stand in ascending order
    // of maxfrequency. A frequency above every limit gives 0, no outputs.
    for (const auto& row : J16Set.items())
      if (row && int64_t{row->maxfrequency.get()} >= frequency) return transmit ? row->tx.get() : row->rx.get();
    return 0;
  }
  const auto filter = FilterSet.get();
  if (!filter) return 0;
  const auto bands = filter->FilterBands.snapshot();
  const auto bandOf = [&](int64_t hz) -> std::size_t {
    for (std::size_t b = 0; b < bands.size(); ++b)
      if (bands[b] && int64_t{bands[b]->maxfrequency.get()} >= hz) return b;
    return bands.size();
  };
  if (transmit) {
    const std::size_t b = bandOf(frequency);
    return b < bands.size() ? bands[b]->tx.get() : 0;
  }
  // Receiving ignores the frequency argument: one filter setting must suit all receivers, so each
  // sets the bit of its band and the mask is the row number in FilterRx. Receivers in bands 0 and
  // 2 give mask 5, hence row 5. A mask beyond the table or an empty row gives 0.
  uint64_t mask = 0;
  for (const auto& record : receiverRecords()) {
    const std::size_t b = bandOf(record.frequency);
    if (b < bands.size() && b < 64) mask |= uint64_t{1} << b;
  }
  const auto rows = filter->FilterRx.snapshot();
  if (mask >= rows.size() || !rows[mask]) return 0;
  return rows[mask]->rx.get();
}

bool HpsdrRadio::queueReceived() {
  // The task holds a strong reference, so the radio outlives it even if every other owner lets go
  // first.
  auto radio = self();
  return executor()->queueSeqProcess(taskEntry([radio] { radio->handleReceived(); }, "handleRxPacketRIO"), *radio);
}

void HpsdrRadio::handleReceived() {
  // Drains the ring, including packets pushed meanwhile, so a later task may find it empty. The
  // arrival time is the socket's, which keeps queueing delay out of the timing.
  for (int32_t index = link_->receivedRing.pop(); index >= 0; index = link_->receivedRing.pop())
    handleRxPacketRIO(index, link_->socket.receiveTime(index));
}

// The packets of one read go to the radio in one task (hpsdr::handOnRead).
void rxCommsLoopRIO(std::shared_ptr<hpsdrLink> link, std::weak_ptr<HpsdrRadio> radio) {
  const auto registration = platform::setProAudioPriority();
  // Declared outside the loop because a pass takes at most one packet while a read may span
  // several passes.
  bool gathered = false;
  while (!link->quit.load()) {
    runLogged({"rxCommsLoopRIOx {}", "rxCommsLoopRIO ??", "rxCommsLoopRIO"}, nullptr, [&] {
      // A negative index means no packet; both rings are still served on that pass, so queued
      // frames do not depend on incoming data.
      const int32_t index = link->socket.waitReceive(link->receiveBatch.load(std::memory_order_relaxed));
      for (int32_t back = link->releaseRing.pop(); back >= 0; back = link->releaseRing.pop())
        link->socket.postReceive(back);
      // Every frame queued goes at once: one left behind per pass would stay behind for good
      // while frames come as fast as packets.
      for (int32_t slot = link->txRing.pop(); slot >= 0; slot = link->txRing.pop()) {
        link->socket.send(slot);
        link->unsent.fetch_sub(1, std::memory_order_release);
      }
      if (index >= 0) {
        // A packet that no task will read goes straight back, so the radio never goes deaf.
        if (link->running.load() && link->receivedRing.push(index))
          gathered = true;
        else
          link->socket.postReceive(index);
      }
      hpsdr::handOnRead(gathered, link->socket, link->receivedRing, radio,
                        [](HpsdrRadio& r) { r.queueReceived(); });
    });
  }
  platform::revertProAudioPriority(registration);
}

}  // namespace vc
