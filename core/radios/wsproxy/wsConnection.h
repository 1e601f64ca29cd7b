// One connection to a WebSocket IQ proxy: the thread of one start of WsProxyRadio, with an I/O
// context of its own. It connects, asks for a receiver, subscribes to its IQ when the server
// answers, hands each IQ message to its hooks and sends the queued frequency commands after each
// received message.
//
// The thread never refers to the radio: it holds this object, and the hooks reach the radio
// through a weak reference. So the radio may be destroyed on any thread, this one included
// (join then detaches), and a released radio never waits for a server.
//
// Boost.Asio and Beast stay in wsConnection.cpp: the I/O context, the socket and the coroutines
// live in a part of the object declared here only by name, so including this header costs no
// more than its standard headers.
#pragma once

#include <atomic>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <thread>

#include "radios/wsproxy/commandRing.h"
#include "runtime/buff.h"

namespace vc {

class wsConnection : public std::enable_shared_from_this<wsConnection> {
 public:
  // An IQ message is this long: kind byte, 4 bytes, float64 centre, 4 bytes, 512 float32 pairs.
  static constexpr std::size_t iqMessageBytes = 4113;
  static constexpr std::size_t iqSamples = 512;
  // Far above the IQ message; a larger message ends the connection before it is buffered.
  static constexpr std::size_t readLimit = 64 * 1024;

  // Called on the connection thread.
  struct hooks {
    // The samples of one IQ message and its centre frequency in Hz as sent.
    std::function<void(buff<complexFloat>, double)> iq;
    // The receiver ID of the server's answer to the add-receiver command.
    std::function<void(int32_t)> receiverId;
  };

  wsConnection(std::string uri, int32_t remoteId, std::shared_ptr<commandRing> commands, hooks h);
  ~wsConnection();
  wsConnection(const wsConnection&) = delete;
  wsConnection& operator=(const wsConnection&) = delete;

  void start();
  // Any thread: the thread stops reading and closes the connection (code 1000) without waiting
  // for the server's next message; before the handshake it abandons the attempt.
  void stop();
  // Waits for the thread; on the thread itself it lets it finish alone.
  void join();

 private:
  // The I/O context, the socket and the coroutines that run on the connection thread.
  struct io;

  std::string uri_;
  int32_t remoteId_;
  std::shared_ptr<commandRing> commands_;
  hooks hooks_;
  std::atomic<uint8_t> running_{0};

  std::unique_ptr<io> io_;
  std::thread thread_;
};

// True when the JSON text nests objects and arrays no deeper than maxDepth (a parser that recurses
// per level then cannot exhaust the stack); strings are skipped.
bool jsonDepthWithin(std::string_view text, int maxDepth) noexcept;

}  // namespace vc
