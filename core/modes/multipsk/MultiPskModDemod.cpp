#include "modes/multipsk/MultiPskModDemod.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <exception>
#include <set>
#include <string_view>
#include <utility>

#include <spdlog/spdlog.h>

#include "chain/clientModDemod.h"
#include "chain/vtrx.h"
#include "modes/multipsk/multiPskCapabilities.h"
#include "modes/multipsk/tcpFrameServer.h"

namespace vc {

namespace {

// Ports held by the MultiPSK modes of this process. Modes on different channels choose theirs on
// different worker threads, hence the lock.
std::mutex usedPortsLock;
std::set<int32_t> usedPorts;

void putAt32(char* at, uint32_t v) {
  for (int i = 0; i < 4; ++i) at[i] = static_cast<char>((v >> (8 * i)) & 0xff);
}

void put32(std::vector<char>& out, uint32_t v) {
  out.resize(out.size() + 4);
  putAt32(out.data() + out.size() - 4, v);
}

void put16(char* at, int16_t v) {
  const auto u = static_cast<uint16_t>(v);
  at[0] = static_cast<char>(u & 0xff);
  at[1] = static_cast<char>(u >> 8);
}

int32_t get32(const buff<char>& payload, std::size_t at) {
  uint32_t v = 0;
  for (int i = 3; i >= 0; --i) v = v << 8 | static_cast<unsigned char>(payload[at + static_cast<std::size_t>(i)]);
  return static_cast<int32_t>(v);
}

// A frame: the payload length, the 8-character tag, then `extra` more payload bytes to be filled.
std::vector<char> frameWithTag(std::string_view tag, std::size_t extra) {
  std::vector<char> frame;
  frame.reserve(4 + 8 + extra);
  put32(frame, static_cast<uint32_t>(tag.size() + extra));
  frame.insert(frame.end(), tag.begin(), tag.end());
  return frame;
}

// Truncated towards zero; the gain keeps finite values within range, a NaN gives 0.
int16_t toSample(float v) {
  if (std::isnan(v)) return 0;
  return static_cast<int16_t>(std::clamp(v, -32767.0f, 32767.0f));
}

}  // namespace

MultiPskModDemod::MultiPskModDemod(std::shared_ptr<syncTask> executor) : modDemod(std::move(executor)) {}

MultiPskModDemod::~MultiPskModDemod() {
  // The sockets close first, so the port is free in the kernel before another mode may take it.
  std::shared_ptr<tcpFrameServer> server;
  {
    std::lock_guard<std::mutex> l(serverLock_);
    server.swap(server_);
  }
  server.reset();
  releasePort();
}

void MultiPskModDemod::releasePort() {
  if (heldPort_ == 0) return;
  std::lock_guard<std::mutex> l(usedPortsLock);
  usedPorts.erase(heldPort_);
  heldPort_ = 0;
}

void MultiPskModDemod::init() {
  {
    std::shared_ptr<tcpFrameServer> old;
    {
      std::lock_guard<std::mutex> l(serverLock_);
      old.swap(server_);
    }
  }
  releasePort();

  int32_t p = port.get();
  if (p < 1 || p > 65535) {
    spdlog::error("MultiPskModDemod port {} out of range, trying from {}", p, defaultPort);
    p = defaultPort;
  }
  const int32_t first = p;
  const std::weak_ptr<MultiPskModDemod> self = std::static_pointer_cast<MultiPskModDemod>(shared_from_this());
  std::shared_ptr<tcpFrameServer> made;
  {
    std::lock_guard<std::mutex> l(usedPortsLock);
    for (int attempt = 0; attempt < portAttempts && p <= 65535; ++p) {
      if (usedPorts.count(p)) continue;
      ++attempt;
      try {
        made = std::make_shared<tcpFrameServer>(multiPskListenAddress(), p, maxFrame);
      } catch (const std::exception& e) {
        spdlog::warn("MultiPskModDemod port {}: {}", p, e.what());
        continue;
      }
      made->setOwner(self);
      const bool started = made->start(
          [self](buff<char> payload) {
            if (auto mode = self.lock()) mode->onMessage(payload);
          },
          [self](bool up) {
            if (auto mode = self.lock()) mode->onConnection(up);
          });
      if (started) break;
      made.reset();
    }
    if (made) {
      usedPorts.insert(p);
      heldPort_ = p;
    }
  }
  if (made)
    spdlog::info("MultiPskModDemod listening on {}:{}", multiPskListenAddress(), p);
  else
    spdlog::error("MultiPskModDemod no port to listen on from {} to {}", first, p - 1);
  {
    std::lock_guard<std::mutex> l(serverLock_);
    server_ = std::move(made);
  }
  // port belongs to the mode's executor; init runs on the channel's.
  queueSeqItem("MultiPskModDemod.port", [mode = self.lock(), p] { mode->port.set(p, true); });
}

void MultiPskModDemod::onConnection(bool up) {
  connected.set(up, true);
  if (!up) sending.set(false, true);
}

void MultiPskModDemod::onMessage(const buff<char>& payload) {
  if (payload.count < 8) return;
  const std::string_view tag(payload.data, 8);
  if (tag == "Pversion") {
    auto frame = frameWithTag(tag, 1);
    frame.push_back(0);
    send(std::move(frame), false);
  } else if (tag == "HWMPcapa") {
    std::vector<char> frame(4 + multiPskCapabilities.size());
    putAt32(frame.data(), multiPskCapabilities.size());
    std::copy(multiPskCapabilities.begin(), multiPskCapabilities.end(), frame.begin() + 4);
    send(std::move(frame), false);
  } else if (tag == "InitHWMP") {
    if (payload.count >= 18) setDial(get32(payload, 13), true);
  } else if (tag == "Set_HWLO") {
    if (payload.count >= 12) setDial(get32(payload, 8), false);
  } else if (tag == "Bug_on_P") {
    sending.set(false, true);
  }
}

// vfo belongs to the channel's executor, where its change handler retunes. The stream starts
// only after the new dial is in place, so the retune is not echoed back as a "Set_HWLO".
void MultiPskModDemod::setDial(int32_t hz, bool thenSend) {
  if (hz <= 0) {
    dialRefused_("MultiPskModDemod dial {} Hz refused", hz);
    return;
  }
  auto mode = std::static_pointer_cast<MultiPskModDemod>(shared_from_this());
  auto startSending = [mode] {
    if (mode->connected.get()) mode->sending.set(true, true);
  };
  auto channel = ownerVtrx();
  if (!channel) {
    if (thenSend) startSending();
    return;
  }
  channel->queueSeqItem("MultiPskModDemod.vfo", [channel, mode, hz, thenSend, startSending] {
    channel->vfo.set(hz, true);
    if (thenSend) mode->queueSeqItem("MultiPskModDemod.sending", startSending);
  });
}

void MultiPskModDemod::setFrequency(int64_t dial) {
  if (!sending.get()) return;
  auto frame = frameWithTag("Set_HWLO", 4);
  put32(frame, static_cast<uint32_t>(static_cast<uint64_t>(dial)));
  send(std::move(frame), false);
}

buff<float> MultiPskModDemod::demodulate(const buff<complexFloat>& block) {
  if (sending.get()) sendIq(block);
  return realParts(block);
}

void MultiPskModDemod::sendIq(const buff<complexFloat>& block) {
  const std::size_t bytes = 4 * block.count;
  auto frame = frameWithTag("TXHWdata", 4 + bytes);
  put32(frame, static_cast<uint32_t>(bytes));
  const std::size_t start = frame.size();
  frame.resize(start + bytes);
  char* at = frame.data() + start;
  // The gain only ever falls: each clipping sample lowers it for good. Quotients and products are
  // single precision, which is what puts a clipping value at exactly 32000.
  for (std::uint64_t i = 0; i < block.count; ++i) {
    const float in = block[i].real();
    const float q = block[i].imag();
    if (std::fabs(q) * iqGain_ > 32000.0f) iqGain_ = 32000.0f / std::fabs(q);
    if (std::fabs(in) * iqGain_ > 32000.0f) iqGain_ = 32000.0f / std::fabs(in);
    put16(at, toSample(q * iqGain_));
    put16(at + 2, toSample(in * iqGain_));
    at += 4;
  }
  send(std::move(frame), true);
}

void MultiPskModDemod::send(std::vector<char> frame, bool stream) {
  std::shared_ptr<tcpFrameServer> server;
  {
    std::lock_guard<std::mutex> l(serverLock_);
    server = server_;
  }
  if (server) server->send(std::move(frame), stream ? tcpFrameServer::frameKind::stream : tcpFrameServer::frameKind::reply);
}

}  // namespace vc
