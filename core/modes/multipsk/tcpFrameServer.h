// A one-client TCP server of length-prefixed frames (a little-endian 32-bit payload length, then
// the payload) on the process's network I/O thread. Whole frames go to the owner as tasks on the
// owner's executor; frames to the client are queued on the I/O thread and written one after
// another, whichever executor sent them.
//
// Asio stays inside the source file: this header is included by the generated exports.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "runtime/buff.h"

namespace vc {

class asyncObject;

class tcpFrameServer {
 public:
  using dataHandler = std::function<void(buff<char>)>;
  using connectionHandler = std::function<void(bool)>;

  // IQ frames are dropped once this many bytes wait for the client.
  static constexpr std::size_t streamBacklogLimit = 256 * 1024;
  // A client that leaves this many bytes of replies unread is disconnected.
  static constexpr std::size_t replyBacklogLimit = 1024 * 1024;

  enum class frameKind { reply, stream };

  // Binds and listens on address:port; throws when the port cannot be had.
  tcpFrameServer(const std::string& address, int32_t port, uint32_t maxFrame);
  // Closes both sockets before it returns, so the port is free again; no handler runs after it.
  ~tcpFrameServer();
  tcpFrameServer(const tcpFrameServer&) = delete;
  tcpFrameServer& operator=(const tcpFrameServer&) = delete;

  // Before start; events are dropped once the owner has gone.
  void setOwner(std::weak_ptr<asyncObject> owner);
  bool start(dataHandler onData, connectionHandler onConnection);
  // Any thread. A whole frame, length prefix included; dropped while no client is connected.
  void send(std::vector<char> frame, frameKind kind);

 private:
  struct impl;
  std::shared_ptr<impl> impl_;
};

// The listening address: 127.0.0.1 unless VESTACORE_MULTIPSK_ADDRESS names another; read once.
const std::string& multiPskListenAddress();

}  // namespace vc
