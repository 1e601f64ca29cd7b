// The slot socket against a plain UDP peer on a loopback address of this test file's own
// (127.0.0.21 to 127.0.0.30), so the cases run in parallel with the radio tests. The connected
// set-ups are laid out as protocol 1 lays out its socket (1032-byte frames, port 1024), the
// unconnected one as protocol 2.
#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <cstring>
#include <ctime>
#include <optional>
#include <sstream>
#include <thread>
#include <vector>

#include <gtest/gtest.h>
#include <spdlog/sinks/ostream_sink.h>
#include <spdlog/spdlog.h>

#include "platform/rioSocket.h"

namespace {

using vc::rioSocket;

constexpr uint16_t radioPort = 1024;
constexpr int32_t frameBytes = 1032;

rioSocket::slotLayout frames(int32_t receiveCount) { return {receiveCount, 128, frameBytes}; }
const rioSocket::slotLayout packets{256, 128, 2048};

uint32_t loopback(int n) { return htonl((127u << 24) | static_cast<uint32_t>(n)); }

sockaddr_in toSystem(vc::udpAddress a) {
  sockaddr_in s{};
  s.sin_family = AF_INET;
  s.sin_port = htons(a.port);
  s.sin_addr.s_addr = a.address;
  return s;
}

// A datagram socket bound to 127.0.0.n:port.
class peer {
 public:
  peer(int n, uint16_t port) {
    fd_ = ::socket(AF_INET, SOCK_DGRAM, 0);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_port = htons(port);
    a.sin_addr.s_addr = loopback(n);
    int one = 1;
    ::setsockopt(fd_, SOL_SOCKET, SO_REUSEADDR, &one, sizeof one);
    if (::bind(fd_, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0) ADD_FAILURE() << "bind " << errno;
    timeval tv{5, 0};
    ::setsockopt(fd_, SOL_SOCKET, SO_RCVTIMEO, &tv, sizeof tv);
  }
  ~peer() { ::close(fd_); }
  // The next datagram (empty after 5 s of nothing) and its sender.
  std::vector<uint8_t> receive(sockaddr_in* from = nullptr) {
    std::vector<uint8_t> b(4096);
    sockaddr_in f{};
    socklen_t n = sizeof f;
    const auto got = ::recvfrom(fd_, b.data(), b.size(), 0, reinterpret_cast<sockaddr*>(&f), &n);
    b.resize(got > 0 ? static_cast<std::size_t>(got) : 0);
    if (from) *from = f;
    return b;
  }
  void sendTo(const sockaddr_in& to, const std::vector<uint8_t>& bytes) {
    ::sendto(fd_, bytes.data(), bytes.size(), 0, reinterpret_cast<const sockaddr*>(&to), sizeof to);
  }
  void sendTo(vc::udpAddress to, const std::vector<uint8_t>& bytes) { sendTo(toSystem(to), bytes); }

 private:
  int fd_ = -1;
};

std::vector<uint8_t> pattern(std::size_t n, uint8_t seed) {
  std::vector<uint8_t> b(n);
  for (std::size_t i = 0; i < n; ++i) b[i] = static_cast<uint8_t>(seed + i * 7);
  return b;
}

// The next filled slot, waiting through the socket's 10 ms time-outs for at most about 5 s.
int32_t nextPacket(rioSocket& s, int32_t most = 8) {
  for (int i = 0; i < 500; ++i)
    if (const int32_t r = s.waitReceive(most); r >= 0) return r;
  return -1;
}

TEST(rioSocket, sendsFromSlotsAndReceivesBatchesInArrivalOrder) {
  peer radio(21, radioPort);
  rioSocket s;
  ASSERT_EQ(s.openConnected(loopback(21), radioPort, frames(8)), rioSocket::openOk);
  const int32_t slot = s.getSendBuffer(1032);
  ASSERT_EQ(slot, 1);
  const auto out = pattern(1032, 3);
  std::memcpy(s.sendData(slot), out.data(), out.size());
  ASSERT_EQ(s.send(slot), 0);
  sockaddr_in host{};
  EXPECT_EQ(radio.receive(&host), out);

  // A full frame, a short one and one longer than a slot, which arrives cut with its true length.
  const std::vector<std::vector<uint8_t>> in{pattern(1032, 1), pattern(10, 2), pattern(2000, 3)};
  for (const auto& p : in) radio.sendTo(host, p);
  for (const auto& p : in) {
    const int32_t r = nextPacket(s);
    ASSERT_GE(r, 0);
    EXPECT_EQ(s.receiveLength(r), static_cast<int32_t>(p.size()));
    const std::size_t valid = std::min<std::size_t>(p.size(), 1032);
    EXPECT_EQ(std::vector<uint8_t>(s.receiveData(r), s.receiveData(r) + valid),
              std::vector<uint8_t>(p.begin(), p.begin() + static_cast<long>(valid)));
    s.postReceive(r);
  }
}

TEST(rioSocket, handsOutSendSlotsInACycleAndRefusesOversizedOnes) {
  rioSocket s;
  ASSERT_EQ(s.openConnected(loopback(22), radioPort, frames(4)), rioSocket::openOk);
  EXPECT_EQ(s.getSendBuffer(1033), rioSocket::sendTooLong);
  EXPECT_EQ(s.getSendBuffer(1032), 1);
  int32_t last = 0;
  for (int i = 0; i < 127; ++i) last = s.getSendBuffer(64);
  EXPECT_EQ(last, 0);
  EXPECT_EQ(s.getSendBuffer(64), 1);
}

TEST(rioSocket, aRadioWhosePortIsClosedFailsSendsWithoutALineEach) {
  std::ostringstream lines;
  auto logger = std::make_shared<spdlog::logger>("rioSend", std::make_shared<spdlog::sinks::ostream_sink_mt>(lines));
  logger->set_pattern("%v");
  const auto previous = spdlog::default_logger();
  spdlog::set_default_logger(logger);

  rioSocket s;
  ASSERT_EQ(s.openConnected(loopback(30), radioPort, frames(4)), rioSocket::openOk);
  // Nothing listens there: each datagram comes back as an ICMP unreachable, which fails the
  // send after it.
  int failed = 0;
  const auto start = std::chrono::steady_clock::now();
  for (int i = 0; i < 20000 && failed < 100; ++i) {
    const int32_t slot = s.getSendBuffer(64);
    if (s.send(slot) != 0) ++failed;
    std::this_thread::sleep_for(std::chrono::microseconds(200));
  }
  const auto seconds = std::chrono::duration_cast<std::chrono::seconds>(std::chrono::steady_clock::now() - start);
  spdlog::set_default_logger(previous);
  ASSERT_EQ(failed, 100);
  // The first failure is written as it always was; the rest at most once an interval.
  const std::string text = lines.str();
  EXPECT_EQ(text.rfind("RIOSend err 111\n", 0), 0u) << text;
  const auto written = static_cast<long>(std::count(text.begin(), text.end(), '\n'));
  EXPECT_LE(written, 2 + seconds.count() / 10) << text;
}

TEST(rioSocket, answersNothingWhenNoTrafficCame) {
  rioSocket s;
  ASSERT_EQ(s.openConnected(loopback(23), radioPort, frames(4)), rioSocket::openOk);
  EXPECT_EQ(s.waitReceive(4), -1);
}

TEST(rioSocket, keepsAHeldSlotUntilItIsHandedBack) {
  peer radio(24, radioPort);
  rioSocket s;
  ASSERT_EQ(s.openConnected(loopback(24), radioPort, frames(2)), rioSocket::openOk);
  const vc::udpAddress host = s.localAddress();
  for (uint8_t k = 1; k <= 3; ++k) radio.sendTo(host, pattern(1032, k));
  const int32_t a = nextPacket(s, 1);
  const int32_t b = nextPacket(s, 1);
  ASSERT_GE(a, 0);
  ASSERT_GE(b, 0);
  EXPECT_NE(a, b);
  // Both slots held: the third packet waits in the kernel.
  EXPECT_EQ(s.waitReceive(2), -1);
  s.postReceive(a);
  // A second hand-back of the same slot is ignored, so it cannot be filled twice over.
  s.postReceive(a);
  const int32_t c = nextPacket(s, 2);
  EXPECT_EQ(c, a);
  EXPECT_EQ(s.receiveData(c)[0], pattern(1, 3)[0]);
  EXPECT_EQ(s.receiveData(b)[0], pattern(1, 2)[0]);
  EXPECT_EQ(s.waitReceive(2), -1);
}

TEST(rioSocket, aRadioWithoutAnAddressIsAFailedConnectWithSlotsSetUp) {
  rioSocket s;
  EXPECT_EQ(s.openConnected(0, radioPort, frames(4)), rioSocket::openFailedConnect);
  EXPECT_EQ(s.receiveCount(), 4);
  EXPECT_EQ(s.getSendBuffer(64), 1);
  EXPECT_EQ(s.waitReceive(4), -1);
  EXPECT_EQ(s.connect(), -1);
}

TEST(rioSocket, ignoresDatagramsFromAnyoneButTheRadio) {
  peer radio(25, radioPort);
  peer stranger(26, radioPort);
  rioSocket s;
  ASSERT_EQ(s.openConnected(loopback(25), radioPort, frames(4)), rioSocket::openOk);
  stranger.sendTo(s.localAddress(), pattern(1032, 9));
  radio.sendTo(s.localAddress(), pattern(1032, 5));
  const int32_t r = nextPacket(s);
  ASSERT_GE(r, 0);
  EXPECT_EQ(s.receiveData(r)[0], pattern(1, 5)[0]);
  s.postReceive(r);
  EXPECT_EQ(s.waitReceive(4), -1);
}

// System time in 100 ns ticks since the epoch.
int64_t ticksNow() {
  timespec t{};
  ::clock_gettime(CLOCK_REALTIME, &t);
  return static_cast<int64_t>(t.tv_sec) * 10000000 + t.tv_nsec / 100;
}

// A burst already queued comes in one read, each datagram stamped with the time the kernel took
// it in, not the time of the read, which would be one stamp for the whole read. Loopback mostly
// takes a datagram in within its send, but on a busy machine the kernel may take the burst in
// only as the read comes, so the stamps are held to their order and to the time of the read.
TEST(rioSocket, burstComesInOneReadStampedWithItsArrival) {
  peer radio(28, radioPort);
  rioSocket s;
  ASSERT_EQ(s.openConnected(loopback(28), radioPort, frames(8)), rioSocket::openOk);
  s.setGatherPause(2000);
  // The time each send started.
  std::vector<int64_t> sent;
  for (uint8_t k = 0; k < 4; ++k) {
    sent.push_back(ticksNow());
    radio.sendTo(s.localAddress(), pattern(1032, k));
  }
  int64_t previous = 0;
  for (std::size_t k = 0; k < sent.size(); ++k) {
    const int32_t r = nextPacket(s);
    ASSERT_GE(r, 0);
    EXPECT_EQ(s.receiveData(r)[0], pattern(1, static_cast<uint8_t>(k))[0]);
    EXPECT_GE(s.receiveTime(r), sent[k]) << k;
    EXPECT_LE(s.receiveTime(r), ticksNow()) << k;
    EXPECT_GT(s.receiveTime(r), previous) << k;
    previous = s.receiveTime(r);
    EXPECT_EQ(s.resultsPending(), k + 1 < sent.size()) << k;
    s.postReceive(r);
  }
}

TEST(rioSocket, unconnectedSlotsCarryTheirPeer) {
  peer radio(27, 1025);
  rioSocket s;
  ASSERT_EQ(s.open(loopback(27), packets), rioSocket::openOk);
  EXPECT_EQ(s.slotSize(), 2048);
  EXPECT_EQ(s.receiveCount(), 256);
  const int32_t slot = s.getSendBuffer(2048);
  ASSERT_GE(slot, 0);
  std::memset(s.sendData(slot), 0x5A, 100);
  ASSERT_EQ(s.sendTo(slot, 1025, 100), 0);
  sockaddr_in host{};
  EXPECT_EQ(radio.receive(&host), std::vector<uint8_t>(100, 0x5A));
  radio.sendTo(host, pattern(1444, 4));
  const int32_t r = nextPacket(s);
  ASSERT_GE(r, 0);
  EXPECT_EQ(s.receiveLength(r), 1444);
  EXPECT_EQ(s.receivePeer(r).address, loopback(27));
  EXPECT_EQ(s.receivePeer(r).port, 1025);
}

}  // namespace

// What the kernel grants a socket that asks for the 16 MiB receive buffer the slot socket asks for.
int grantedReceiveBuffer() {
  const int fd = ::socket(AF_INET, SOCK_DGRAM, 0);
  int size = 0x1000000;
  ::setsockopt(fd, SOL_SOCKET, SO_RCVBUF, &size, sizeof size);
  socklen_t n = sizeof size;
  ::getsockopt(fd, SOL_SOCKET, SO_RCVBUF, &size, &n);
  ::close(fd);
  return size;
}

// The gather pause takes the time of the batch asked for, and never more than the cap, than half
// the receive slots take to fill, or than half of what the kernel buffers (each queued datagram
// counted as two slots) takes to fill.
TEST(rioSocket, gatherPauseIsBoundedByCapSlotsAndKernelBuffer) {
  const double kernelHalf = grantedReceiveBuffer() / (2.0 * frameBytes) / 2.0;
  struct row {
    int32_t slots;
    double packetsPerSecond;
    int32_t batch;
    int32_t cap;
    double expectedPackets;  // how many packets' time the pause lasts, before the cap
  };
  const row rows[] = {
      {512, 10000, 16, 2625, 16},                                // the batch
      {512, 10000, 32, 2625, 32},                                // 3.2 ms, capped
      {8, 10000, 32, 2625, 4},                                   // half the slots
      {8192, 1e6, 4096, 1000000, std::min(4096.0, kernelHalf)},  // half the kernel's buffer
      {512, 0, 32, 2625, 0},                                     // no stream
  };
  for (const row& r : rows) {
    rioSocket s;
    ASSERT_EQ(s.openConnected(loopback(26), radioPort, frames(r.slots)), rioSocket::openOk);
    const double expected =
        r.packetsPerSecond > 0 ? std::min(r.expectedPackets / r.packetsPerSecond * 1e6, static_cast<double>(r.cap)) : 0;
    EXPECT_NEAR(s.gatherPauseFor(r.packetsPerSecond, r.batch, r.cap), expected, 1.0) << r.slots << " " << r.batch;
  }
  rioSocket notSetUp;
  EXPECT_EQ(notSetUp.gatherPauseFor(10000, 32, 2625), 0);
}

// Radios are given their address as text: only dotted IPv4 is an address, in network order.
TEST(rioSocket, parsesDottedIpv4TextOnly) {
  struct row {
    const char* text;
    std::optional<uint32_t> address;
  };
  const row rows[] = {
      {"127.0.0.21", htonl(0x7F000015)}, {"192.168.1.200", htonl(0xC0A801C8)}, {"0.0.0.0", 0u},
      {"", std::nullopt},                {"1.2.3", std::nullopt},               {"256.1.1.1", std::nullopt},
      {"::1", std::nullopt},             {" 10.0.0.1", std::nullopt},           {"radio.local", std::nullopt},
  };
  for (const row& r : rows) EXPECT_EQ(vc::parseIpv4(r.text), r.address) << r.text;
}
