// The protocol-2 simulator against a plain UDP client that speaks the protocol from its
// description: discovery, the command packets as the simulator decodes them, the streams (source
// ports, lengths, sequences, the IQ of its tones checked with numpy) and the faults. Loopback
// addresses 127.0.0.110 to 119.
#include <gtest/gtest.h>
#include <poll.h>

#include <cmath>
#include <complex>
#include <map>
#include <vector>

#include "p2Simulator.h"
#include "radioTestKit.h"

namespace {

using vc::test::getBig16;
using vc::test::getBig24;
using vc::test::getBig32;
using vc::test::p2Simulator;
using vc::test::putBig16;
using vc::test::putBig32;

// The port is in host order, while the address stays in network order as the socket gave it, so it
// compares directly with sim.address() and loopbackAddress().
struct datagram {
  uint16_t port;
  uint32_t address;
  std::vector<uint8_t> bytes;
};

// The host side: one socket on 127.0.0.1 that sends every command and takes every stream.
class client {
 public:
  // Port 0 leaves the choice to the system; port() reads it back, so a test can check where the
  // simulator believes its host is. The radio address must already be in network order, since
  // send() copies it unconverted.
  explicit client(uint32_t radio) : radio_(radio) {
    fd_ = vc::test::boundDatagramSocket(vc::test::loopbackAddress(1), 0, "client bind");
  }
  ~client() { ::close(fd_); }

  void send(uint16_t port, const std::vector<uint8_t>& bytes) const {
    sockaddr_in to{};
    to.sin_family = AF_INET;
    to.sin_port = htons(port);
    to.sin_addr.s_addr = radio_;
    ::sendto(fd_, bytes.data(), bytes.size(), 0, reinterpret_cast<const sockaddr*>(&to), sizeof to);
  }
  uint16_t port() const {
    sockaddr_in a{};
    socklen_t n = sizeof a;
    ::getsockname(fd_, reinterpret_cast<sockaddr*>(&a), &n);
    return ntohs(a.sin_port);
  }
  // The next datagram; none after 10 s of silence (a hung test).
  std::optional<datagram> receive() const {
    pollfd p{fd_, POLLIN, 0};
    // Zero means the wait timed out and a negative value that poll failed; both end the reading
    // loop in receiveUntil.
    if (::poll(&p, 1, 10000) <= 0) return std::nullopt;
    // Larger than the longest packet these tests expect, 1444 bytes, because UDP silently cuts a
    // datagram that does not fit.
    std::vector<uint8_t> b(4096);
    sockaddr_in from{};
    socklen_t n = sizeof from;
    const auto got = ::recvfrom(fd_, b.data(), b.size(), 0, reinterpret_cast<sockaddr*>(&from), &n);
    // A failed recvfrom returns -1, which as an unsigned size would be enormous; clamped to 0 it
    // gives an empty datagram.
    b.resize(static_cast<std::size_t>(std::max<ssize_t>(got, 0)));
    return datagram{ntohs(from.sin_port), from.sin_addr.s_addr, std::move(b)};
  }
  // Takes datagrams until one satisfies stop; all of them, in arrival order.
  std::vector<datagram> receiveUntil(const std::function<bool(const datagram&)>& stop) const {
    // The list also ends when receive() gives up after its silence, so a returned list does not by
    // itself prove that stop was satisfied.
    std::vector<datagram> all;
    while (auto d = receive()) {
      all.push_back(std::move(*d));
      if (stop(all.back())) break;
    }
    return all;
  }
  // Every datagram the radio sent before it answered a discovery sent now.
  std::vector<datagram> drain() const {
    // The reply, known by its source port 1024, acts as a marker: what arrives before it was sent
    // before it. It is then removed, so an empty result means a silent radio.
    send(1024, discovery());
    auto all = receiveUntil([](const datagram& d) { return d.port == 1024; });
    all.pop_back();
    return all;
  }

  static std::vector<uint8_t> discovery() {
    std::vector<uint8_t> p(60, 0);
    p[4] = 0x02;
    return p;
  }
  static std::vector<uint8_t> general(uint8_t widebandEnable, uint8_t periodMs, uint8_t packetsPerFrame) {
    std::vector<uint8_t> p(60, 0);
    const uint16_t ports[9] = {1025, 1026, 1027, 1025, 1028, 1029, 1035, 1026, 1027};
    // Nine big-endian ports fill bytes 5 to 22. The seventh, 1035, lands at 5 + 2 * 6 = 17 and is
    // the base of the DDC source ports, DDC n sending from 1035 + n.
    for (int k = 0; k < 9; ++k) putBig16(p.data() + 5 + 2 * k, ports[k]);
    p[23] = widebandEnable;
    // 512 samples of 16 bits make 1024 bytes, which with the 4-byte sequence number gives the
    // 1028-byte wideband packets checked below.
    putBig16(p.data() + 24, 512);
    p[26] = 16, p[27] = periodMs, p[28] = packetsPerFrame;
    p[37] = 0x08;
    p[58] = 0x01, p[59] = 0x03;
    return p;
  }
  static std::vector<uint8_t> ddcSpecific(int ddcs, int rateKHz) {
    std::vector<uint8_t> p(1444, 0);
    p[4] = 2;
    for (int i = 0; i < ddcs; ++i) {
      // The enable bits run on over successive bytes: DDC 9 is bit 1 of byte 8. The settings sit
      // in records six bytes apart, so its rate is at bytes 72 and 73 and its sample width at byte
      // 76.
      p[static_cast<std::size_t>(7 + i / 8)] |= static_cast<uint8_t>(1 << (i % 8));
      putBig16(p.data() + 18 + 6 * i, static_cast<uint16_t>(rateKHz));
      p[static_cast<std::size_t>(22 + 6 * i)] = 24;
    }
    return p;
  }
  // Frequencies travel as phase words, the fraction of the clock scaled to 2^32 and rounded to
  // nearest. They must therefore lie from 0 to below clockHz to fit 32 bits; DDC i has its word at
  // byte 9 + 4 * i.
  static std::vector<uint8_t> highPriority(bool run, const std::vector<double>& hz, uint8_t attenuation = 0) {
    std::vector<uint8_t> p(1444, 0);
    p[4] = run ? 1 : 0;
    for (std::size_t i = 0; i < hz.size(); ++i)
      putBig32(p.data() + 9 + 4 * i, static_cast<uint32_t>(std::llround(hz[i] * 4294967296.0 / p2Simulator::clockHz)));
    p[1443] = attenuation;
    return p;
  }

 private:
  uint32_t radio_;
  int fd_;
};

TEST(p2Simulator, answersDiscoveryAndDecodesTheCommandPackets) {
  p2Simulator sim(110, 4);
  client host(sim.address());
  host.send(1024, client::discovery());
  const auto reply = host.receive();
  ASSERT_TRUE(reply);
  EXPECT_EQ(reply->port, 1024);
  ASSERT_EQ(reply->bytes.size(), 60u);
  EXPECT_EQ(getBig32(reply->bytes.data()), 0u);
  EXPECT_EQ(reply->bytes[4], 0x02);
  // Bytes 10 and 20 return the two constructor arguments, the address octet 110 and the 4.
  EXPECT_EQ(reply->bytes[10], 110);
  EXPECT_EQ(reply->bytes[20], 4);
  // A discovery alone does not make its sender the host; the port is known once the general packet
  // has been taken, as checked further down.
  EXPECT_EQ(sim.hostPort(), 0);

  host.send(1024, client::general(1, 20, 32));
  // Ten DDCs carry the enable bits past the first byte, so a decoder that reads just eight would
  // fail.
  host.send(1025, client::ddcSpecific(10, 192));
  std::vector<uint8_t> transmitter(60, 0);
  transmitter[4] = 1, transmitter[5] = 0xB8;
  putBig16(transmitter.data() + 7, 600);
  putBig16(transmitter.data() + 14, 192);
  transmitter[59] = 0x1F;
  host.send(1026, transmitter);
  host.send(1027, client::highPriority(false, {7074000, 70000000}, 21));
  // A packet of the wrong length whose run byte is all ones: it has to be recorded with its length
  // of 100 and yet must not start the radio.
  host.send(1027, std::vector<uint8_t>(100, 0xFF));
  // The high priority packets are sent last, and the checks below count on the earlier commands
  // having been decoded by the time both are recorded.
  ASSERT_TRUE(p2Simulator::waitFor([&] { return sim.highPriorityPackets().size() == 2; }));

  const auto g = sim.generalPackets();
  ASSERT_EQ(g.size(), 1u);
  EXPECT_EQ(g[0].length, 60u);
  EXPECT_EQ(g[0].firstDdcPort, 1035);
  EXPECT_EQ(g[0].statusPort, 1025);
  EXPECT_EQ(g[0].widebandSamples, 512);
  EXPECT_EQ(g[0].widebandPacketsPerFrame, 32);
  EXPECT_TRUE(g[0].phaseWords);
  EXPECT_EQ(sim.hostPort(), host.port());
  const auto d = sim.ddcSpecificPackets();
  ASSERT_EQ(d.size(), 1u);
  EXPECT_EQ(d[0].enabledCount(), 10);
  EXPECT_TRUE(d[0].enabled[9] && !d[0].enabled[10]);
  EXPECT_EQ(d[0].ddc[9].rateKHz, 192);
  EXPECT_EQ(d[0].ddc[9].bits, 24);
  const auto t = sim.transmitterPackets();
  ASSERT_EQ(t.size(), 1u);
  EXPECT_EQ(t[0].cwMode, 0xB8);
  EXPECT_EQ(t[0].sidetoneHz, 600);
  EXPECT_EQ(t[0].rateKHz, 192);
  EXPECT_EQ(t[0].last[2], 0x1F);
  const auto h = sim.highPriorityPackets();
  EXPECT_FALSE(h[0].run);
  // The worked example of the protocol description: 7.074 MHz is 0E BC CC CD.
  EXPECT_EQ(h[0].ddcPhase[0], 0x0EBCCCCDu);
  // One phase step is about 122.88 MHz / 2^32 = 0.029 Hz, so rounding to nearest costs at most
  // about 0.014 Hz, inside the tolerance.
  EXPECT_NEAR(p2Simulator::tunedHz(h[0].ddcPhase[1]), 70000000.0, 0.02);
  EXPECT_EQ(h[0].attenuatorAdc0, 21);
  EXPECT_EQ(h[1].length, 100u);
  EXPECT_FALSE(sim.running());
  EXPECT_EQ(sim.micSent(), 0u);
}

struct streamCase {
  const char* what;
  int octet;
  int rateKHz;
  std::vector<double> tuned;  // one DDC each
  // May be negative, and has to stay within half the sample rate either side of zero for the tone
  // to appear at its own offset: -31000 Hz fits the 96000 Hz available at 192 kHz.
  double toneOffset;          // Hz above each DDC's frequency
};

class p2Streams : public ::testing::TestWithParam<streamCase> {};

// Configures the simulator, starts it, sorts what arrives by source port, stops it, and then
// checks framing before the spectrum. Every case has its own octet, hence its own loopback
// address.
TEST_P(p2Streams, carryTheTonesFromTheNamedPorts) {
  const streamCase& c = GetParam();
  p2Simulator sim(c.octet);
  std::vector<p2Simulator::tone> tones;
  for (double f : c.tuned) tones.push_back({f + c.toneOffset, 0.25});
  sim.setTones(tones);
  sim.setWidebandPeak(12345);
  sim.setStatusEvery(8);
  sim.setOverload(1);
  client host(sim.address());
  const int ddcs = static_cast<int>(c.tuned.size());
  host.send(1024, client::general(1, 20, 2));
  host.send(1025, client::ddcSpecific(ddcs, c.rateKHz));
  host.send(1027, client::highPriority(true, c.tuned));
  // 24 packets of 238 samples give 5712 complex samples per DDC, which sets the frequency
  // resolution used at the end.
  const std::size_t packets = 24;
  std::map<uint16_t, std::vector<datagram>> byPort;
  // Streams interleave freely, so reading goes on until the slowest has enough: 24 packets per
  // DDC, 4 wideband and 2 status. Faster streams simply collect more.
  host.receiveUntil([&](const datagram& d) {
    byPort[d.port].push_back(d);
    for (int n = 0; n < ddcs; ++n)
      if (byPort[static_cast<uint16_t>(1035 + n)].size() < packets) return false;
    return byPort[1027].size() >= 4 && byPort[1025].size() >= 2;
  });
  host.send(1027, client::highPriority(false, c.tuned));
  ASSERT_TRUE(p2Simulator::waitFor([&] { return !sim.running(); }));
  // This first drain discards packets still queued from before the stop; without it they would be
  // counted against the silence check that follows.
  host.drain();
  // Stopped: between two discoveries nothing else comes.
  EXPECT_TRUE(host.drain().empty());

  for (const auto& [port, list] : byPort) {
    EXPECT_TRUE(port == 1025 || port == 1026 || port == 1027 || (port >= 1035 && port < 1035 + ddcs)) << port;
    for (std::size_t k = 0; k < list.size(); ++k) {
      ASSERT_EQ(list[k].address, sim.address());
      // Each port counts its own sequence from 0 without gaps, so the k-th datagram from it must
      // carry k.
      ASSERT_EQ(getBig32(list[k].bytes.data()), k) << port;
    }
  }
  for (const auto& d : byPort[1026]) ASSERT_EQ(d.bytes.size(), 132u);
  for (const auto& d : byPort[1025]) {
    ASSERT_EQ(d.bytes.size(), 60u);
    // Byte 5 carries the overload value set with setOverload(1).
    EXPECT_EQ(d.bytes[5], 1);
  }
  for (const auto& d : byPort[1027]) {
    ASSERT_EQ(d.bytes.size(), 1028u);
    // After the 4-byte sequence number, byte offset 200 is sample 100, which must hold the peak
    // that was set, read as signed 16 bits.
    EXPECT_EQ(static_cast<int16_t>(getBig16(d.bytes.data() + 4 + 200)), 12345);
  }
  std::vector<std::vector<std::complex<double>>> streams(static_cast<std::size_t>(ddcs));
  for (int n = 0; n < ddcs; ++n) {
    const auto& list = byPort[static_cast<uint16_t>(1035 + n)];
    for (std::size_t k = 0; k < packets; ++k) {
      ASSERT_EQ(list[k].bytes.size(), 1444u);
      for (int s = 0; s < 238; ++s) {
        const uint8_t* b = list[k].bytes.data() + 16 + 6 * s;
        streams[static_cast<std::size_t>(n)].emplace_back(getBig24(b) / 8388607.0, getBig24(b + 3) / 8388607.0);
      }
    }
  }
  const double rate = 1000.0 * c.rateKHz;
  const auto found = vc::test::hpsdrKit::strongestTones(streams, std::vector<double>(streams.size(), rate));
  ASSERT_EQ(found.size(), streams.size());
  for (int n = 0; n < ddcs; ++n) {
    const auto [frequency, amplitude] = found[static_cast<std::size_t>(n)];
    // An odd Nyquist zone comes out mirrored.
    const bool odd = static_cast<int64_t>(c.tuned[static_cast<std::size_t>(n)]) / (p2Simulator::clockHz / 2) % 2;
    // The tolerance is the rate over the 5712 samples, about 8.4 Hz at 48 kHz and 67 Hz at 384
    // kHz. The oracle pads its transform 16 times, so its own grid is finer than that.
    EXPECT_NEAR(frequency, odd ? -c.toneOffset : c.toneOffset, rate / (238.0 * packets)) << c.what << " DDC " << n;
    EXPECT_NEAR(amplitude, 0.25, 0.01) << c.what << " DDC " << n;
  }
}

// Tests are named by index because the descriptions contain spaces and commas, which GoogleTest
// does not accept in names.
INSTANTIATE_TEST_SUITE_P(
    rates, p2Streams,
    ::testing::Values(streamCase{"one DDC at 48k", 111, 48, {14200000}, 5000.0},
                      streamCase{"two DDCs at 192k, one in zone 1", 112, 192, {7100000, 70000000}, -31000.0},
                      streamCase{"four DDCs at 384k", 113, 384, {1900000, 7100000, 21200000, 50100000}, 60000.0},
                      streamCase{"eight DDCs at 96k", 114, 96,
                                 {1900000, 3600000, 7100000, 10100000, 14100000, 18100000, 21100000, 28100000}, 7000.0}),
    [](const auto& info) { return "case" + std::to_string(info.index); });

TEST(p2Simulator, injectsFaultsOnRequest) {
  p2Simulator sim(115);
  client host(sim.address());
  // A budget of zero set before the start holds the DDC stream back, so the first packet seen is
  // one that ddcSequences asked for.
  sim.setDdcBudget(0);
  sim.setStatusEvery(0);
  host.send(1024, client::general(0, 20, 2));
  host.send(1025, client::ddcSpecific(1, 48));
  host.send(1027, client::highPriority(true, {14000000}));
  ASSERT_TRUE(p2Simulator::waitFor([&] { return sim.running(); }));

  // Grants a number of DDC packets and returns the sequence numbers of that many, passing over
  // datagrams from other ports. Each batch is read completely before the next is granted, so
  // batches do not mix.
  auto ddcSequences = [&](int64_t packets) {
    sim.setDdcBudget(packets);
    std::vector<uint32_t> seen;
    host.receiveUntil([&](const datagram& d) {
      if (d.port == 1035) seen.push_back(getBig32(d.bytes.data()));
      return seen.size() == static_cast<std::size_t>(packets);
    });
    return seen;
  };
  EXPECT_EQ(ddcSequences(3), (std::vector<uint32_t>{0, 1, 2}));
  sim.skipSequence(0, 5);
  // Three packets used 0 to 2, so the next would be 3; skipping 5 makes it 8.
  EXPECT_EQ(ddcSequences(2), (std::vector<uint32_t>{8, 9}));
  sim.restartSequence(0);
  EXPECT_EQ(ddcSequences(2), (std::vector<uint32_t>{0, 1}));
  // The count is of packets sent, 3 + 2 + 2, and neither the skip nor the restart changes it.
  EXPECT_EQ(sim.ddcSent(0), 7u);

  // Raw packets from a port of its own, an unknown port and a second address.
  struct rawCase {
    uint16_t port;
    int octet;
  };
  // Octet 0 stands for the simulator's own address, 115 here; 116 makes the packet come from
  // another one.
  for (const rawCase& r : {rawCase{1035, 0}, rawCase{1030, 0}, rawCase{1035, 116}}) {
    ASSERT_TRUE(sim.sendRaw(std::vector<uint8_t>(7, 0xAB), r.port, r.octet));
    // Seven bytes is a length none of the regular packets has, so the size alone picks out the raw
    // one.
    const auto got = host.receiveUntil([](const datagram& d) { return d.bytes.size() == 7; });
    EXPECT_EQ(got.back().port, r.port);
    EXPECT_EQ(got.back().address, vc::test::loopbackAddress(r.octet ? r.octet : 115));
  }
  // The ready-made packets are what the protocol lays out.
  const auto ddc = p2Simulator::ddcPacket(77);
  EXPECT_EQ(ddc.size(), 1444u);
  EXPECT_EQ(getBig32(ddc.data()), 77u);
  // The second argument lands in byte 5, the same byte the stream test reads for the overload.
  EXPECT_EQ(p2Simulator::statusPacket(3, 0x02)[5], 0x02);
  EXPECT_EQ(p2Simulator::widebandPacket(9, -32768).size(), 1028u);
}

}  // namespace
