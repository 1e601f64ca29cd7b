// A radio without local hardware: receiver 0 is fed by a remote IQ proxy over WebSocket (ws://
// only: no TLS, no authentication). Each start connects on a thread of its own, asks the server
// for the receiver RemoteID, subscribes to the IQ of the receiver the server answers with, and
// hands each 512-sample IQ message to the base at the centre frequency the server reports; the
// receiver's frequency changes go back to the server as commands.
#pragma once

#include <cstdint>
#include <memory>
#include <string>

#include "chain/Radio.h"
#include "radios/wsproxy/commandRing.h"
#include "runtime/asyncProperty.h"
#include "runtime/repeatLimitedLog.h"

namespace vc {

class wsConnection;

class WsProxyRadio : public Radio {
 public:
  static constexpr int64_t initialFrequency = 14095600;

  explicit WsProxyRadio(const std::shared_ptr<syncTask>& creator, AudioProvider* audio = nullptr);
  // Stops and joins the connection thread.
  ~WsProxyRadio() override;

  // Both are read when the radio starts.
  asyncProperty<int32_t> RemoteID{0};
  asyncProperty<std::string> URI;

  // Body of the "handleRx" task: the samples of one IQ message for receiver r, centred on
  // frequency (Hz) as the server sent it.
  void HandleRx(buff<complexFloat> samples, int32_t r, double frequency);

 protected:
  void updateFrequencies() override;
  void startRadio() override;
  void stopRadio() override;

 private:
  void endConnection();
  void setRemoteId(int32_t id);

  std::shared_ptr<commandRing> commands_ = std::make_shared<commandRing>();
  std::shared_ptr<wsConnection> connection_;
  // A run of unusable frequencies from the server is logged once, and a server that alternates
  // good and bad ones is held to the limiter's pace.
  bool frequencyFaultLogged_ = false;
  repeatLimitedLog frequencyFaultLine_{spdlog::level::err};
};

}  // namespace vc
