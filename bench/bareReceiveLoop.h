// The yardstick for a radio's receive thread: a bare loop doing the same socket work on the same
// kind of socket, with no radio behind it. It reads its own stream from its own simulator in
// batches after the same gather pause, hands every slot straight back, and sends transmit frames
// (or, for protocol 2, the command packets) at the cadence the radio sends them. Its processor
// time is read the same way as the receive thread's, in the same run.
#pragma once

#include <algorithm>
#include <atomic>
#include <cstdint>
#include <cstring>
#include <functional>
#include <thread>
#include <utility>
#include <vector>

#include <optional>

#include "platform/rioSocket.h"
#include "radios/hpsdr/hpsdrFrames.h"
#include "radios/hpsdr/hpsdrSimulator.h"
#include "radios/hpsdr/p2Packets.h"
#include "radios/hpsdr/p2Simulator.h"
#include "radios/hpsdr/receiveThread.h"

class bareReceiveLoop {
 public:
  // Per slot taken: whatever is due to be sent, as datagrams to the connected peer.
  using sendDue = std::function<void(vc::rioSocket&, int32_t slot)>;

  // socket: opened and connected to its own simulator; packetsPerSecond and batch as the radio
  // works them out, for the same gather pause.
  bareReceiveLoop(vc::rioSocket& socket, double packetsPerSecond, int32_t batch, sendDue due)
      : socket_(socket), batch_(batch), due_(std::move(due)) {
    socket_.setGatherPause(socket_.gatherPauseFor(packetsPerSecond, batch, vc::hpsdr::mostGatherPauseMicroseconds));
    thread_ = std::thread([this] { loop(); });
  }
  ~bareReceiveLoop() {
    quit_.store(true);
    thread_.join();
  }
  bareReceiveLoop(const bareReceiveLoop&) = delete;
  bareReceiveLoop& operator=(const bareReceiveLoop&) = delete;

  std::thread& thread() { return thread_; }
  uint64_t received() const { return received_.load(std::memory_order_relaxed); }

  // One datagram of bytes to the connected peer, through a send slot.
  static void send(vc::rioSocket& socket, const std::vector<uint8_t>& bytes) {
    const int32_t slot = socket.getSendBuffer(static_cast<int32_t>(bytes.size()));
    if (slot < 0) return;
    std::memcpy(socket.sendData(slot), bytes.data(), bytes.size());
    socket.send(slot);
  }

 private:
  void loop() {
    while (!quit_.load(std::memory_order_relaxed)) {
      const int32_t slot = socket_.waitReceive(batch_);
      if (slot < 0) continue;
      due_(socket_, slot);
      socket_.postReceive(slot);
      received_.fetch_add(1, std::memory_order_relaxed);
    }
  }

  vc::rioSocket& socket_;
  const int32_t batch_;
  sendDue due_;
  std::atomic<bool> quit_{false};
  std::atomic<uint64_t> received_{0};
  std::thread thread_;
};

// Protocol 1: the receive thread's socket work on a simulator of its own. Batches as the radio
// takes them (receivers x rate / 48 kHz) after the same gather pause, every slot straight back,
// and a transmit frame whenever the radio owes one (126 samples at 48 kHz against the samples of
// each receive frame at the rate).
class bareP1Loop {
 public:
  bareP1Loop(vc::test::hpsdrSimulator& sim, int32_t receivers, int32_t rate, vc::rioSocket::slotLayout slots)
      : receivers_(receivers), rate_(rate) {
    socket_.openConnected(sim.address(), vc::hpsdr::radioPort, slots);
    bareReceiveLoop::send(socket_, configFrame());
    std::vector<uint8_t> startCommand(64, 0);
    startCommand[0] = 0xEF, startCommand[1] = 0xFE, startCommand[2] = 0x04, startCommand[3] = 0x01;
    bareReceiveLoop::send(socket_, startCommand);
    const int32_t samplesPerPacket = 2 * vc::hpsdr::samplesPerUsbFrame(receivers);
    const double framesPerPacket = samplesPerPacket / (126.0 * rate / 48000.0);
    loop_.emplace(socket_, static_cast<double>(rate) / samplesPerPacket, std::clamp(receivers * rate / 48000, 1, 4096),
                  [this, framesPerPacket](vc::rioSocket& socket, int32_t) {
                    for (owed_ += framesPerPacket; owed_ >= 1.0; owed_ -= 1.0) {
                      bareReceiveLoop::send(socket, configFrame());
                      sent_.fetch_add(1, std::memory_order_relaxed);
                    }
                  });
  }
  std::thread& thread() { return loop_->thread(); }
  uint64_t sent() const { return sent_.load(std::memory_order_relaxed); }

 private:
  // A host-to-radio frame that sets the rate and the receivers, with the next sequence number.
  std::vector<uint8_t> configFrame() {
    std::vector<uint8_t> f(1032, 0);
    const uint32_t s = sequence_++;
    f[0] = 0xEF, f[1] = 0xFE, f[2] = 0x01, f[3] = 0x02;
    f[4] = static_cast<uint8_t>(s >> 24), f[5] = static_cast<uint8_t>(s >> 16), f[6] = static_cast<uint8_t>(s >> 8),
    f[7] = static_cast<uint8_t>(s);
    const int speed = rate_ >= 384000 ? 3 : rate_ >= 192000 ? 2 : rate_ >= 96000 ? 1 : 0;
    for (int u = 0; u < 2; ++u) {
      uint8_t* usb = f.data() + 8 + 512 * u;
      usb[0] = usb[1] = usb[2] = 0x7F;
      usb[4] = static_cast<uint8_t>(speed);
      usb[7] = static_cast<uint8_t>((receivers_ - 1) << 3);
    }
    return f;
  }

  const int32_t receivers_, rate_;
  vc::rioSocket socket_;
  uint32_t sequence_ = 0;
  double owed_ = 0.0;
  std::atomic<uint64_t> sent_{0};
  std::optional<bareReceiveLoop> loop_;
};

// Protocol 2: the receive thread's socket work on a simulator of its own. Batches of 32 after
// the same gather pause, every slot's peer looked at and the slot straight back, and the command
// packets the radio paces by the microphone stream (the DDC-specific packet at the 16th of every
// 32 microphone packets, the high-priority one at the 32nd).
class bareP2Loop {
 public:
  bareP2Loop(vc::test::p2Simulator& sim, int32_t receivers, int32_t rate) : receivers_(receivers), rate_(rate) {
    socket_.open(sim.address(), {vc::p2::receiveSlots, vc::p2::sendSlots, vc::p2::slotBytes});
    radio_ = sim.address();
    sendPacket(socket_, vc::p2::generalPort, vc::p2::generalBytes, [](uint8_t* out) { vc::p2::writeGeneral(out); });
    sendDdcSpecific(socket_);
    sendHighPriority(socket_);
    const double packetsPerSecond = receivers * static_cast<double>(rate) / vc::p2::ddcIqSamples + 48000.0 / 64;
    loop_.emplace(socket_, packetsPerSecond, 32, [this](vc::rioSocket& socket, int32_t slot) {
      const vc::udpAddress peer = socket.receivePeer(slot);
      if (peer.address != radio_ || peer.port != vc::p2::microphonePort) return;
      if (microphonePackets_ == 15) {
        sendDdcSpecific(socket);
        microphonePackets_ = 16;
      } else if (microphonePackets_ == 31) {
        sendHighPriority(socket);
        microphonePackets_ = 0;
      } else {
        ++microphonePackets_;
      }
    });
  }
  std::thread& thread() { return loop_->thread(); }

 private:
  template <class Write>
  void sendPacket(vc::rioSocket& socket, uint16_t port, int32_t length, Write write) {
    const int32_t slot = socket.getSendBuffer(length);
    if (slot < 0) return;
    write(socket.sendData(slot));
    socket.sendTo(slot, port, length);
  }
  void sendDdcSpecific(vc::rioSocket& socket) {
    sendPacket(socket, vc::p2::ddcSpecificPort, vc::p2::ddcSpecificBytes,
               [&](uint8_t* out) { vc::p2::writeDdcSpecific(out, receivers_, receivers_, rate_); });
  }
  void sendHighPriority(vc::rioSocket& socket) {
    std::vector<int64_t> frequencies(static_cast<std::size_t>(receivers_));
    for (int32_t r = 0; r < receivers_; ++r) frequencies[static_cast<std::size_t>(r)] = 3600000 + r * 7000000;
    sendPacket(socket, vc::p2::highPriorityPort, vc::p2::highPriorityBytes, [&](uint8_t* out) {
      vc::p2::writeHighPriority(out, true, frequencies, receivers_, 122880000, 0);
    });
  }

  const int32_t receivers_, rate_;
  vc::rioSocket socket_;
  uint32_t radio_ = 0;
  int32_t microphonePackets_ = 0;
  std::optional<bareReceiveLoop> loop_;
};
