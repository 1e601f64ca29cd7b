// A loopback client that plays the MultiPSK program: length-prefixed frames over TCP, plain
// blocking sockets with a generous receive limit so that a missing reply fails a test instead
// of hanging it. Ports are found by probing, so tests running side by side never collide. Its
// sockets are close-on-exec, as the library's are: a program a test starts holds only the
// library's.
#pragma once

#include <arpa/inet.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <cstdint>
#include <cstring>
#include <optional>
#include <random>
#include <string>
#include <vector>

namespace vc::test {

using bytes = std::string;

inline bytes le32(uint32_t v) {
  bytes b(4, '\0');
  for (int i = 0; i < 4; ++i) b[static_cast<std::size_t>(i)] = static_cast<char>((v >> (8 * i)) & 0xff);
  return b;
}

inline int32_t readLe32(const bytes& b, std::size_t at) {
  uint32_t v = 0;
  for (int i = 3; i >= 0; --i) v = v << 8 | static_cast<unsigned char>(b[at + static_cast<std::size_t>(i)]);
  return static_cast<int32_t>(v);
}

inline int16_t readLe16(const bytes& b, std::size_t at) {
  return static_cast<int16_t>(static_cast<unsigned char>(b[at]) | static_cast<unsigned char>(b[at + 1]) << 8);
}

// A frame as MultiPSK writes it: the payload's length, then the payload.
inline bytes frame(const bytes& payload) { return le32(static_cast<uint32_t>(payload.size())) + payload; }

// "InitHWMP": the dial frequency at payload bytes 13 to 16, the payload `length` bytes long.
inline bytes initHwmp(int32_t hz, std::size_t length = 18) {
  bytes p = "InitHWMP" + bytes(5, '\x01') + le32(static_cast<uint32_t>(hz));
  p.resize(length, '\x02');
  return p;
}

inline bytes setHwlo(int32_t hz) { return "Set_HWLO" + le32(static_cast<uint32_t>(hz)); }

inline sockaddr_in endpoint(const char* address, int port) {
  sockaddr_in a{};
  a.sin_family = AF_INET;
  a.sin_port = htons(static_cast<uint16_t>(port));
  inet_pton(AF_INET, address, &a.sin_addr);
  return a;
}

// A listening socket of the test's own, to hold a port.
class portHolder {
 public:
  explicit portHolder(int port, const char* address = "0.0.0.0") {
    fd_ = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    const auto a = endpoint(address, port);
    if (::bind(fd_, reinterpret_cast<const sockaddr*>(&a), sizeof a) != 0 || ::listen(fd_, 1) != 0) {
      ::close(fd_);
      fd_ = -1;
    }
  }
  ~portHolder() {
    if (fd_ >= 0) ::close(fd_);
  }
  portHolder(const portHolder&) = delete;
  portHolder& operator=(const portHolder&) = delete;
  bool held() const { return fd_ >= 0; }

 private:
  int fd_ = -1;
};

// The first of `count` consecutive ports that nothing on this machine listens on now.
inline int freePortRun(int count) {
  std::mt19937 gen(static_cast<unsigned>(::getpid()) * 7919u + static_cast<unsigned>(std::random_device{}()));
  std::uniform_int_distribution<int> pick(20000, 60000);
  for (;;) {
    const int base = pick(gen);
    bool free = true;
    for (int p = base; p < base + count && free; ++p) free = portHolder(p).held();
    if (free) return base;
  }
}

class multiPskPeer {
 public:
  // receiveBuffer > 0 shrinks the socket's receive buffer, for a client that stops reading.
  explicit multiPskPeer(int port, const char* address = "127.0.0.1", int receiveBuffer = 0) {
    fd_ = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (receiveBuffer > 0) ::setsockopt(fd_, SOL_SOCKET, SO_RCVBUF, &receiveBuffer, sizeof receiveBuffer);
    const int one = 1;
    ::setsockopt(fd_, IPPROTO_TCP, TCP_NODELAY, &one, sizeof one);
    const auto a = endpoint(address, port);
    if (::connect(fd_, reinterpret_cast<const sockaddr*>(&a), sizeof a) != 0) {
      error_ = errno;
      ::close(fd_);
      fd_ = -1;
    }
  }
  ~multiPskPeer() { close(); }
  multiPskPeer(const multiPskPeer&) = delete;
  multiPskPeer& operator=(const multiPskPeer&) = delete;

  bool connected() const { return fd_ >= 0; }
  int connectError() const { return error_; }
  void close() {
    if (fd_ >= 0) ::close(fd_);
    fd_ = -1;
  }

  // False once the server has closed the connection.
  bool send(const bytes& b) {
    std::size_t at = 0;
    while (at < b.size()) {
      const ssize_t n = ::send(fd_, b.data() + at, b.size() - at, MSG_NOSIGNAL);
      if (n <= 0) return false;
      at += static_cast<std::size_t>(n);
    }
    return true;
  }
  bool sendFrame(const bytes& payload) { return send(frame(payload)); }
  // Each byte in a write of its own.
  bool sendByteByByte(const bytes& b) {
    for (char c : b)
      if (!send(bytes(1, c))) return false;
    return true;
  }

  // Exactly n bytes, or nothing when the connection ends or nothing comes for `seconds`.
  std::optional<bytes> read(std::size_t n, int seconds = 30) {
    bytes out(n, '\0');
    std::size_t at = 0;
    while (at < n) {
      if (!readable(seconds * 1000)) return std::nullopt;
      const ssize_t got = ::recv(fd_, out.data() + at, n - at, 0);
      if (got <= 0) return std::nullopt;
      at += static_cast<std::size_t>(got);
    }
    return out;
  }
  // One frame's payload.
  std::optional<bytes> readFrame() {
    const auto length = read(4);
    if (!length) return std::nullopt;
    return read(static_cast<std::size_t>(static_cast<uint32_t>(readLe32(*length, 0))));
  }
  // Whatever has arrived, up to n bytes, waiting up to ms for the first; 0 when the connection
  // ended or nothing came.
  std::size_t readSome(char* into, std::size_t n, int ms) {
    if (!readable(ms)) return 0;
    const ssize_t got = ::recv(fd_, into, n, 0);
    return got > 0 ? static_cast<std::size_t>(got) : 0;
  }
  // Nothing has arrived that could be read now.
  bool nothingWaiting() { return !readable(0); }
  // The server ends the connection (after anything it had sent).
  bool closedByServer(int seconds = 30) {
    char sink[4096];
    for (;;) {
      if (!readable(seconds * 1000)) return false;
      const ssize_t got = ::recv(fd_, sink, sizeof sink, 0);
      if (got <= 0) return true;
    }
  }

 private:
  bool readable(int ms) {
    pollfd p{fd_, POLLIN, 0};
    return ::poll(&p, 1, ms) == 1;
  }
  int fd_ = -1;
  int error_ = 0;
};

}  // namespace vc::test
