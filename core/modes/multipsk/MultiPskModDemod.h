// Serves a channel's receive signal to the outside MultiPSK program: MultiPSK connects over TCP,
// asks what the "hardware" can do, tunes the channel's dial and switches a stream of 16-bit IQ
// frames on and off. The mode decodes nothing; its audio is the real part of the baseband.
#pragma once

#include <cstdint>
#include <memory>
#include <mutex>
#include <vector>

#include "chain/modDemod.h"
#include "runtime/repeatLimitedLog.h"

namespace vc {

class tcpFrameServer;

class MultiPskModDemod : public modDemod {
 public:
  static constexpr int32_t defaultPort = 50001;
  static constexpr int32_t portAttempts = 20;
  static constexpr uint32_t maxFrame = 128;

  explicit MultiPskModDemod(std::shared_ptr<syncTask> executor);
  ~MultiPskModDemod() override;

  asyncProperty<bool> connected{false};
  asyncProperty<bool> sending{false};
  asyncProperty<int32_t> port{defaultPort};

  buff<float> demodulate(const buff<complexFloat>& block) override;
  void setFrequency(int64_t dial) override;
  void init() override;

 private:
  // Message and connection handlers, on the mode's own executor.
  void onMessage(const buff<char>& payload);
  void onConnection(bool up);
  void setDial(int32_t hz, bool thenSend);
  void sendIq(const buff<complexFloat>& block);
  void send(std::vector<char> frame, bool stream);
  void releasePort();

  // The channel's executor (init, demodulate, setFrequency) and the mode's own (replies) both
  // reach the server; init replaces it, so the pointer is shared under a lock.
  std::mutex serverLock_;
  std::shared_ptr<tcpFrameServer> server_;
  // The port this mode holds in the process's set, 0 for none; the channel's executor only, and
  // the destructor.
  int32_t heldPort_ = 0;
  // Scale from the channel's IQ values to 16-bit integers; the channel's executor only.
  float iqGain_ = 2.0e7f;
  // The client may send a dial that is no frequency as often as it likes.
  repeatLimitedLog dialRefused_{spdlog::level::warn};
};

}  // namespace vc
