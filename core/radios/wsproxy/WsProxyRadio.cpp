#include "radios/wsproxy/WsProxyRadio.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <limits>
#include <optional>

#include <fmt/format.h>

#include "radios/wsproxy/wsConnection.h"

namespace vc {

namespace {

// The centre of an IQ message is taken in whole hertz through a signed 32-bit integer, truncated
// toward zero. Centres outside that range are clamped to it; a centre that is not a number says
// nothing and is not used.
std::optional<int64_t> recordFrequency(double hz, bool& outOfRange) {
  outOfRange = false;
  if (std::isnan(hz)) return std::nullopt;
  constexpr double lowest = std::numeric_limits<int32_t>::min();
  constexpr double highest = std::numeric_limits<int32_t>::max();
  const double whole = std::trunc(hz);
  outOfRange = whole < lowest || whole > highest;
  return static_cast<int64_t>(std::clamp(whole, lowest, highest));
}

}  // namespace

WsProxyRadio::WsProxyRadio(const std::shared_ptr<syncTask>& creator, AudioProvider* audio) : Radio(creator, audio) {
  receiverRecord record;
  record.chunk = buff<complexFloat>(512);
  record.frequency = initialFrequency;
  record.sampleRate = 48000;
  appendReceiver(record);
}

WsProxyRadio::~WsProxyRadio() { endConnection(); }

void WsProxyRadio::endConnection() {
  if (!connection_) return;
  connection_->stop();
  connection_->join();
  connection_.reset();
}

void WsProxyRadio::startRadio() {
  // A start without a stop ends the running connection too: joining it as it is would wait for
  // as long as the server keeps sending.
  endConnection();
  if (channels().empty()) {
    std::fputs("start ", stdout);
    std::fflush(stdout);
    addVtrx(initialFrequency, 0, 0);
  }
  std::weak_ptr<asyncObject> weak = weak_from_this();
  wsConnection::hooks hooks;
  hooks.iq = [weak](buff<complexFloat> samples, double frequency) {
    auto self = weak.lock();
    if (!self) return;
    auto* radio = static_cast<WsProxyRadio*>(self.get());
    radio->queueSeqItem("handleRx", [radio, samples = std::move(samples), frequency]() mutable {
      radio->HandleRx(std::move(samples), 0, frequency);
    });
  };
  hooks.receiverId = [weak](int32_t id) {
    auto self = weak.lock();
    if (!self) return;
    auto* radio = static_cast<WsProxyRadio*>(self.get());
    radio->queueSeqItem("setRemoteId", [radio, id] { radio->setRemoteId(id); });
  };
  // URI and RemoteID are copied here, on the executor their sets run on.
  connection_ = std::make_shared<wsConnection>(URI.get(), RemoteID.get(), commands_, std::move(hooks));
  connection_->start();
}

void WsProxyRadio::stopRadio() {
  if (connection_) connection_->stop();
}

void WsProxyRadio::setRemoteId(int32_t id) {
  const auto l = lockState();
  setLastRemoteId(id);
}

void WsProxyRadio::updateFrequencies() {
  for (const receiverRecord& record : receiverRecords()) {
    if (record.remoteId < 0) continue;
    // A full ring drops the command.
    commands_->push(fmt::format("{{\"cmd\":\"setFrequency\",\"ID\":{},\"Frequency\":{}}}", record.remoteId, record.frequency));
  }
}

void WsProxyRadio::HandleRx(buff<complexFloat> samples, int32_t r, double frequency) {
  if (r >= 0 && static_cast<std::size_t>(r) < receiverRecords().size()) {
    bool outOfRange = false;
    const auto hz = recordFrequency(frequency, outOfRange);
    if (!hz || outOfRange) {
      if (!frequencyFaultLogged_) frequencyFaultLine_("WsProxyRadio frequency {} out of range", frequency);
      frequencyFaultLogged_ = true;
    } else {
      frequencyFaultLogged_ = false;
    }
    if (hz) {
      const auto l = lockState();
      setReceiverFrequency(static_cast<std::size_t>(r), *hz);
    }
  }
  uint64_t at = 0;
  processRxChunk(
      [&](complexFloat* destination, uint64_t n) {
        std::copy_n(samples.data + at, n, destination);
        at += n;
      },
      samples.count, r);
}

}  // namespace vc
