// Plumbing shared by the simulated HPSDR radios of the tests and benchmarks: loopback addresses,
// bound datagram sockets, big-endian fields and a bounded wait.
#pragma once

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <chrono>
#include <cstdint>
#include <functional>
#include <stdexcept>
#include <string>
#include <thread>

namespace vc::test {

// 127.0.0.octet in network order.
inline uint32_t loopbackAddress(int octet) { return htonl((127u << 24) | static_cast<uint32_t>(octet)); }
inline std::string loopbackText(int octet) { return "127.0.0." + std::to_string(octet); }

// A datagram socket bound to address:port (network-order address, host-order port) with a receive
// buffer large enough for bursts at the highest rates; throws with `what` when the bind fails.
inline int boundDatagramSocket(uint32_t address, uint16_t port, const std::string& what) {
  // Close-on-exec, as the library's are: a program a test starts holds only the library's.
  const int fd = ::socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
  sockaddr_in a{};
  a.sin_family = AF_INET;
  a.sin_port = htons(port);
  a.sin_addr.s_addr = address;
  if (::bind(fd, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0) {
    ::close(fd);
    throw std::runtime_error(what);
  }
  int size = 4 << 20;
  ::setsockopt(fd, SOL_SOCKET, SO_RCVBUF, &size, sizeof size);
  return fd;
}

inline void putBig16(uint8_t* p, uint16_t v) { p[0] = static_cast<uint8_t>(v >> 8), p[1] = static_cast<uint8_t>(v); }
inline void putBig24(uint8_t* p, int32_t v) {
  p[0] = static_cast<uint8_t>(v >> 16), p[1] = static_cast<uint8_t>(v >> 8), p[2] = static_cast<uint8_t>(v);
}
inline void putBig32(uint8_t* p, uint32_t v) {
  p[0] = static_cast<uint8_t>(v >> 24), p[1] = static_cast<uint8_t>(v >> 16), p[2] = static_cast<uint8_t>(v >> 8),
  p[3] = static_cast<uint8_t>(v);
}
inline uint16_t getBig16(const uint8_t* p) { return static_cast<uint16_t>((p[0] << 8) | p[1]); }
inline int32_t getBig24(const uint8_t* p) {
  const int32_t v = (p[0] << 16) | (p[1] << 8) | p[2];
  return v & 0x800000 ? v - 0x1000000 : v;
}
inline uint32_t getBig32(const uint8_t* p) {
  return (uint32_t{p[0]} << 24) | (uint32_t{p[1]} << 16) | (uint32_t{p[2]} << 8) | p[3];
}

// Waits for cond; the limit only stops a hung test.
inline bool waitUntil(const std::function<bool()>& cond, std::chrono::seconds limit = std::chrono::seconds(30)) {
  const auto end = std::chrono::steady_clock::now() + limit;
  while (!cond()) {
    if (std::chrono::steady_clock::now() > end) return false;
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
  }
  return true;
}

}  // namespace vc::test
