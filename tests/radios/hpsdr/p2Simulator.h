// An openHPSDR protocol-2 radio on a loopback address of the test's own (127.0.0.N), written from
// the protocol description and sharing no code with the library's packets. It listens on the
// radio's command ports (1024 general and discovery, 1025 DDC-specific, 1026 transmitter-specific,
// 1027 high-priority), records every command packet decoded, and while the run bit of the last
// high-priority packet is set streams, to the address and port the general packet came from:
// IQ of every enabled DDC (up to 16, 238 samples a packet, from port 1035 + n) at the rate the
// DDC-specific packet gives it, microphone packets at 48 kHz and high-priority status from port
// 1026 and 1025, and wideband ADC packets from port 1027 as the general packet asks for them.
// Faults on request: sequence gaps and restarts, and raw packets from any port of its own or of
// another loopback address.
//
// Addresses in use (see README.md): 110-119 the simulator's own test, 120-149 p2Radio_test (its
// second addresses among them), 150-153 the benchmark.
//
// Its receiver model: a DDC tuned by phase word w hears the tones folded into the first Nyquist
// zone of its 122.88 MHz clock, mixed down by the NCO frequency c = w * clock / 2^32 folded the same
// way. A DDC in an odd zone therefore delivers the spectrum mirrored (a tone at c + d comes out at
// -d); the host undoes it by exchanging I and Q. Each sample is I then Q, signed 24-bit big-endian.
#pragma once


#include <algorithm>
#include <array>
#include <atomic>
#include <chrono>
#include <cmath>
#include <complex>
#include <cstdint>
#include <cstring>
#include <ctime>
#include <functional>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "simulatorCommon.h"

namespace vc::test {

class p2Simulator {
 public:
  static constexpr int64_t clockHz = 122880000;
  static constexpr int streamPorts = 16;
  static constexpr int phaseWords = 80;
  static constexpr uint16_t generalPort = 1024;
  static constexpr uint16_t ddcSpecificPort = 1025;
  static constexpr uint16_t transmitterPort = 1026;
  static constexpr uint16_t highPriorityPort = 1027;
  static constexpr uint16_t statusPort = 1025;
  static constexpr uint16_t micPort = 1026;
  static constexpr uint16_t widebandPort = 1027;
  static constexpr uint16_t firstDdcPort = 1035;
  static constexpr int ddcSamples = 238;
  static constexpr std::size_t ddcPacketLength = 1444;
  static constexpr int micSamples = 64;
  static constexpr std::size_t micPacketLength = 132;
  static constexpr std::size_t statusPacketLength = 60;
  static constexpr std::size_t commandLength = 60;
  static constexpr std::size_t longCommandLength = 1444;

  struct tone {
    double rfHz;
    // Of the 24-bit full scale.
    double amplitude;
  };

  // Command packets as they arrived. `length` is the datagram's; `order` is the packet's place
  // among the command packets of every kind in arrival order; `micBefore` is the number of
  // microphone packets sent before it arrived.
  struct generalPacket {
    std::size_t length = 0;
    uint64_t order = 0;
    uint32_t sequence = 0;
    uint16_t ddcSpecificPort = 0, transmitterPort = 0, highPriorityPort = 0, statusPort = 0, audioPort = 0,
             transmitIqPort = 0, firstDdcPort = 0, micPort = 0, widebandPort = 0;
    uint8_t widebandEnable = 0;
    uint16_t widebandSamples = 0;
    uint8_t widebandBits = 0, widebandPeriodMs = 0, widebandPacketsPerFrame = 0;
    bool phaseWords = false;
    uint8_t byte58 = 0, byte59 = 0;
    sockaddr_in from{};
  };
  struct ddcSettings {
    uint8_t adc = 0;
    uint16_t rateKHz = 0;
    uint8_t bits = 0;
  };
  struct ddcSpecificPacket {
    std::size_t length = 0;
    uint64_t order = 0;
    uint64_t micBefore = 0;
    uint32_t sequence = 0;
    uint8_t adcs = 0;
    std::array<bool, phaseWords> enabled{};
    std::array<ddcSettings, phaseWords> ddc{};
    int enabledCount() const { return static_cast<int>(std::count(enabled.begin(), enabled.end(), true)); }
  };
  struct transmitterPacket {
    std::size_t length = 0;
    uint64_t order = 0;
    uint32_t sequence = 0;
    uint8_t dacs = 0, cwMode = 0;
    uint16_t sidetoneHz = 0;
    uint8_t keyerSpeed = 0, keyerWeight = 0;
    uint16_t hangMs = 0;
    uint8_t rfDelayMs = 0;
    uint16_t rateKHz = 0;
    uint8_t micControl = 0, lineInGain = 0;
    std::array<uint8_t, 3> last{};
  };
  struct highPriorityPacket {
    std::size_t length = 0;
    uint64_t order = 0;
    uint64_t micBefore = 0;
    uint32_t sequence = 0;
    bool run = false;
    std::array<uint32_t, phaseWords> ddcPhase{};
    uint32_t ducPhase = 0;
    uint32_t filterWord = 0;
    uint8_t attenuatorAdc1 = 0, attenuatorAdc0 = 0;
  };

  // ddcs: how many DDCs the radio has (discovery reports it; higher enabled DDCs stay silent).
  explicit p2Simulator(int lastOctet, int ddcs = 8) : octet_(lastOctet), ddcs_(std::min(ddcs, streamPorts)) {
    for (uint16_t p = 0; p < commandFds_.size(); ++p) {
      commandFds_[p] = bound(static_cast<uint16_t>(generalPort + p));
      int on = 1;
      ::setsockopt(commandFds_[p], SOL_SOCKET, SO_TIMESTAMPNS, &on, sizeof on);
    }
    for (int n = 0; n < streamPorts; ++n) ddcFds_[n] = bound(static_cast<uint16_t>(firstDdcPort + n));
    thread_ = std::thread([this] { run(); });
  }
  ~p2Simulator() {
    quit_.store(true);
    thread_.join();
    for (int fd : commandFds_) ::close(fd);
    for (int fd : ddcFds_) ::close(fd);
  }
  p2Simulator(const p2Simulator&) = delete;
  p2Simulator& operator=(const p2Simulator&) = delete;

  std::string ip() const { return loopbackText(octet_); }
  uint32_t address() const { return loopbackAddress(octet_); }

  // What the radio hears.
  void setTones(std::vector<tone> tones) {
    std::lock_guard<std::mutex> l(m_);
    tones_ = std::move(tones);
    for (auto& s : ddc_) s.phasors.assign(tones_.size(), 1.0);
  }
  // Byte 5 of the status packets: one bit per ADC.
  void setOverload(uint8_t bits) { overload_.store(bits); }
  // The largest sample of every wideband packet, at position 100; the others are a tenth of it,
  // alternating in sign.
  void setWidebandPeak(int16_t peak) { widebandPeak_.store(peak); }
  // A status packet after every `micPackets` microphone packets; 0: none.
  void setStatusEvery(int micPackets) { statusEvery_.store(micPackets); }
  // DDC packets (all DDCs together) still to send; negative: no limit.
  void setDdcBudget(int64_t packets) { ddcBudget_.store(packets); }
  // One more packet of DDC `n` at once, with the stream's next sequence number, stopped or not: a
  // marker that reaches the host behind everything sent before it. Needs the host's port (a
  // general packet seen).
  void sendDdcNow(int n) {
    std::lock_guard<std::mutex> l(m_);
    ++ddcSent_[static_cast<std::size_t>(n)];
    sendTo(ddcFds_[n], buildDdc(n, 1000 * settings_.ddc[static_cast<std::size_t>(n)].rateKHz));
  }
  // Pace of the sample clock against real time.
  void setSpeed(double factor) { speed_.store(factor); }

  // Faults of a DDC stream, applied to its next packet: `lost` packets go missing from the
  // sequence (the samples run on), or the sequence starts again at 0.
  void skipSequence(int ddc, uint32_t lost) {
    std::lock_guard<std::mutex> l(m_);
    ddc_[static_cast<std::size_t>(ddc)].sequence += lost;
  }
  void restartSequence(int ddc) {
    std::lock_guard<std::mutex> l(m_);
    ddc_[static_cast<std::size_t>(ddc)].sequence = 0;
  }
  // Sends bytes to the host from fromPort of this radio's address, or of 127.0.0.fromOctet.
  // False while no general packet has named the host.
  bool sendRaw(const std::vector<uint8_t>& bytes, uint16_t fromPort, int fromOctet = 0) {
    std::lock_guard<std::mutex> l(m_);
    if (!hostKnown_) return false;
    const bool own = fromOctet == 0 || fromOctet == octet_;
    int fd = own ? ownFd(fromPort) : -1;
    const bool temporary = fd < 0;
    if (temporary)
      fd = boundDatagramSocket(loopbackAddress(own ? octet_ : fromOctet), fromPort,
                               "simulator bind " + loopbackText(own ? octet_ : fromOctet));
    sendTo(fd, bytes);
    if (temporary) ::close(fd);
    return true;
  }

  // Well-formed packets for faults built on them and for the benchmark.
  static std::vector<uint8_t> ddcPacket(uint32_t sequence) {
    std::vector<uint8_t> p(ddcPacketLength, 0);
    putBig32(p.data(), sequence);
    putBig16(p.data() + 12, 24);
    putBig16(p.data() + 14, ddcSamples);
    for (int k = 0; k < ddcSamples; ++k) {
      const auto u = static_cast<uint32_t>(k) + sequence;
      putBig24(p.data() + 16 + 6 * k, static_cast<int32_t>(u * 40503u % 8388607u));
      putBig24(p.data() + 19 + 6 * k, -static_cast<int32_t>(u * 30011u % 8388607u));
    }
    return p;
  }
  static std::vector<uint8_t> statusPacket(uint32_t sequence, uint8_t overload) {
    std::vector<uint8_t> p(statusPacketLength, 0);
    putBig32(p.data(), sequence);
    p[5] = overload;
    return p;
  }
  static std::vector<uint8_t> widebandPacket(uint32_t sequence, int16_t peak, int samples = 512) {
    std::vector<uint8_t> p(4 + 2 * static_cast<std::size_t>(samples), 0);
    putBig32(p.data(), sequence);
    for (int k = 0; k < samples; ++k) {
      const int16_t v = k == 100 ? peak : static_cast<int16_t>(k % 2 ? peak / 10 : -(peak / 10));
      putBig16(p.data() + 4 + 2 * k, static_cast<uint16_t>(v));
    }
    return p;
  }

  // Observations.
  int discoveries() const { return discoveries_.load(); }
  bool running() const { return running_.load(); }
  uint64_t ddcSent(int ddc) const { return ddcSent_[static_cast<std::size_t>(ddc)].load(); }
  uint64_t micSent() const { return micSent_.load(); }
  uint64_t statusSent() const { return statusSent_.load(); }
  uint64_t widebandSent() const { return widebandSent_.load(); }
  // The sequence number the next packet of DDC `n` will carry.
  uint32_t nextDdcSequence(int n) const {
    std::lock_guard<std::mutex> l(m_);
    return ddc_[static_cast<std::size_t>(n)].sequence;
  }
  // Command packets recorded (general, DDC-specific, transmitter and high-priority), cleared or not.
  uint64_t commandsRecorded() const {
    std::lock_guard<std::mutex> l(m_);
    return order_;
  }
  // The port the streams go to (host order); 0 before the first general packet.
  uint16_t hostPort() const {
    std::lock_guard<std::mutex> l(m_);
    return hostKnown_ ? ntohs(host_.sin_port) : 0;
  }
  std::vector<generalPacket> generalPackets() const {
    std::lock_guard<std::mutex> l(m_);
    return general_;
  }
  std::vector<ddcSpecificPacket> ddcSpecificPackets() const {
    std::lock_guard<std::mutex> l(m_);
    return ddcSpecific_;
  }
  std::vector<transmitterPacket> transmitterPackets() const {
    std::lock_guard<std::mutex> l(m_);
    return transmitter_;
  }
  std::vector<highPriorityPacket> highPriorityPackets() const {
    std::lock_guard<std::mutex> l(m_);
    return highPriority_;
  }
  std::optional<ddcSpecificPacket> lastDdcSpecific() const {
    std::lock_guard<std::mutex> l(m_);
    if (ddcSpecific_.empty()) return std::nullopt;
    return ddcSpecific_.back();
  }
  std::optional<highPriorityPacket> lastHighPriority() const {
    std::lock_guard<std::mutex> l(m_);
    if (highPriority_.empty()) return std::nullopt;
    return highPriority_.back();
  }
  void clearRecords() {
    std::lock_guard<std::mutex> l(m_);
    general_.clear();
    ddcSpecific_.clear();
    transmitter_.clear();
    highPriority_.clear();
  }

  // The frequency a phase word tunes to.
  static double tunedHz(uint32_t word) { return static_cast<double>(word) * clockHz / 4294967296.0; }
  // The first Nyquist zone image of f, mirrored in odd zones.
  static double fold(double f) {
    const double h = clockHz / 2.0;
    const double zone = std::floor(f / h);
    const double r = f - zone * h;
    return std::fmod(zone, 2.0) != 0.0 ? h - r : r;
  }

  static bool waitFor(const std::function<bool()>& cond, std::chrono::seconds limit = std::chrono::seconds(30)) {
    return waitUntil(cond, limit);
  }

 private:
  struct ddcStream {
    uint32_t sequence = 0;
    double due = 0.0;
    std::vector<std::complex<double>> phasors;
  };

  int bound(uint16_t port) { return boundDatagramSocket(address(), port, "simulator bind " + ip() + ":" + std::to_string(port)); }
  int ownFd(uint16_t port) const {
    if (port >= generalPort && port < generalPort + commandFds_.size()) return commandFds_[port - generalPort];
    if (port >= firstDdcPort && port < firstDdcPort + streamPorts) return ddcFds_[port - firstDdcPort];
    return -1;
  }
  void sendTo(int fd, const std::vector<uint8_t>& bytes) const {
    ::sendto(fd, bytes.data(), bytes.size(), 0, reinterpret_cast<const sockaddr*>(&host_), sizeof host_);
  }

  struct arrival {
    int64_t ns;
    uint16_t port;
    sockaddr_in from;
    std::vector<uint8_t> bytes;
  };

  static int64_t nanoseconds(const timespec& t) { return t.tv_sec * INT64_C(1000000000) + t.tv_nsec; }

  // The next datagram of fd with the time the kernel queued it, or nothing.
  static std::optional<arrival> receiveOne(int fd, uint16_t port) {
    arrival a{0, port, {}, std::vector<uint8_t>(2048)};
    iovec v{a.bytes.data(), a.bytes.size()};
    alignas(cmsghdr) char control[CMSG_SPACE(sizeof(timespec))];
    msghdr m{};
    m.msg_name = &a.from;
    m.msg_namelen = sizeof a.from;
    m.msg_iov = &v;
    m.msg_iovlen = 1;
    m.msg_control = control;
    m.msg_controllen = sizeof control;
    const auto got = ::recvmsg(fd, &m, MSG_DONTWAIT);
    if (got < 0) return std::nullopt;
    a.bytes.resize(static_cast<std::size_t>(got));
    for (cmsghdr* c = CMSG_FIRSTHDR(&m); c; c = CMSG_NXTHDR(&m, c))
      if (c->cmsg_level == SOL_SOCKET && c->cmsg_type == SCM_TIMESTAMPNS) {
        timespec t{};
        std::memcpy(&t, CMSG_DATA(c), sizeof t);
        a.ns = nanoseconds(t);
      }
    return a;
  }

  // Command packets in the order they reached the four sockets: everything queued before the
  // drain began is taken in time order; what came during the drain waits for the next round.
  void takeArrivals(std::vector<arrival>& held) {
    timespec now{};
    ::clock_gettime(CLOCK_REALTIME, &now);
    const int64_t start = nanoseconds(now);
    for (std::size_t p = 0; p < commandFds_.size(); ++p)
      while (auto a = receiveOne(commandFds_[p], static_cast<uint16_t>(generalPort + p))) held.push_back(std::move(*a));
    std::stable_sort(held.begin(), held.end(), [](const arrival& x, const arrival& y) { return x.ns < y.ns; });
    std::size_t taken = 0;
    for (; taken < held.size() && held[taken].ns <= start; ++taken)
      take(held[taken].port, held[taken].bytes.data(), held[taken].bytes.size(), held[taken].from);
    held.erase(held.begin(), held.begin() + static_cast<std::ptrdiff_t>(taken));
  }

  void run() {
    std::vector<arrival> held;
    auto last = std::chrono::steady_clock::now();
    while (!quit_.load()) {
      // The radio's clock paces it: the host's packets are drained once a tick and never wake
      // it, so a host's send costs what it costs towards hardware.
      std::this_thread::sleep_for(std::chrono::milliseconds(1));
      takeArrivals(held);
      const auto now = std::chrono::steady_clock::now();
      const double seconds = std::chrono::duration<double>(now - last).count() * speed_.load();
      last = now;
      std::lock_guard<std::mutex> l(m_);
      if (running_.load() && hostKnown_) stream(seconds);
    }
  }

  void take(uint16_t port, const uint8_t* b, std::size_t n, const sockaddr_in& from) {
    std::lock_guard<std::mutex> l(m_);
    if (port == generalPort) {
      if (n >= 5 && getBig32(b) == 0 && b[4] == 0x02) return discover(from);
      if (n >= 5 && b[4] == 0x00) general(b, n, from);
    } else if (port == ddcSpecificPort) {
      ddcSpecific(b, n);
    } else if (port == transmitterPort) {
      transmitter(b, n);
    } else {
      highPriority(b, n);
    }
  }

  void discover(const sockaddr_in& from) {
    ++discoveries_;
    std::vector<uint8_t> reply(60, 0);
    reply[4] = running_.load() ? 0x03 : 0x02;
    const uint8_t mac[6] = {0x00, 0x1C, 0xC0, 0xA2, 0x22, static_cast<uint8_t>(octet_)};
    std::copy(mac, mac + 6, reply.begin() + 5);
    reply[11] = 0x05;  // board
    reply[12] = 38;    // protocol version 3.8
    reply[13] = 21;    // firmware version
    reply[20] = static_cast<uint8_t>(ddcs_);
    ::sendto(commandFds_[0], reply.data(), reply.size(), 0, reinterpret_cast<const sockaddr*>(&from), sizeof from);
  }

  void general(const uint8_t* b, std::size_t n, const sockaddr_in& from) {
    generalPacket g;
    g.length = n;
    g.order = order_++;
    g.from = from;
    if (n >= commandLength) {
      g.sequence = getBig32(b);
      g.ddcSpecificPort = getBig16(b + 5), g.transmitterPort = getBig16(b + 7), g.highPriorityPort = getBig16(b + 9);
      g.statusPort = getBig16(b + 11), g.audioPort = getBig16(b + 13), g.transmitIqPort = getBig16(b + 15);
      g.firstDdcPort = getBig16(b + 17), g.micPort = getBig16(b + 19), g.widebandPort = getBig16(b + 21);
      g.widebandEnable = b[23], g.widebandSamples = getBig16(b + 24), g.widebandBits = b[26];
      g.widebandPeriodMs = b[27], g.widebandPacketsPerFrame = b[28];
      g.phaseWords = (b[37] & 0x08) != 0;
      g.byte58 = b[58], g.byte59 = b[59];
      host_ = from;
      hostKnown_ = true;
      wideband_ = g;
    }
    general_.push_back(g);
  }

  void ddcSpecific(const uint8_t* b, std::size_t n) {
    ddcSpecificPacket d;
    d.length = n;
    d.order = order_++;
    d.micBefore = micSent_.load();
    if (n >= longCommandLength) {
      d.sequence = getBig32(b);
      d.adcs = b[4];
      for (int i = 0; i < phaseWords; ++i) {
        d.enabled[static_cast<std::size_t>(i)] = (b[7 + i / 8] >> (i % 8)) & 1;
        const uint8_t* c = b + 17 + 6 * i;
        d.ddc[static_cast<std::size_t>(i)] = {c[0], getBig16(c + 1), c[5]};
      }
      settings_ = d;
    }
    ddcSpecific_.push_back(d);
  }

  void transmitter(const uint8_t* b, std::size_t n) {
    transmitterPacket t;
    t.length = n;
    t.order = order_++;
    if (n >= commandLength) {
      t.sequence = getBig32(b);
      t.dacs = b[4], t.cwMode = b[5], t.sidetoneHz = getBig16(b + 7), t.keyerSpeed = b[9], t.keyerWeight = b[10];
      t.hangMs = getBig16(b + 11), t.rfDelayMs = b[13], t.rateKHz = getBig16(b + 14);
      t.micControl = b[50], t.lineInGain = b[51], t.last = {b[57], b[58], b[59]};
    }
    transmitter_.push_back(t);
  }

  void highPriority(const uint8_t* b, std::size_t n) {
    highPriorityPacket h;
    h.length = n;
    h.order = order_++;
    h.micBefore = micSent_.load();
    if (n >= longCommandLength) {
      h.sequence = getBig32(b);
      h.run = (b[4] & 1) != 0;
      for (int i = 0; i < phaseWords; ++i) h.ddcPhase[static_cast<std::size_t>(i)] = getBig32(b + 9 + 4 * i);
      h.ducPhase = getBig32(b + 329);
      h.filterWord = getBig32(b + 1432);
      h.attenuatorAdc1 = b[1442], h.attenuatorAdc0 = b[1443];
      tuning_ = h;
      if (h.run && !running_.load()) begin();
      running_.store(h.run);
    }
    highPriority_.push_back(h);
  }

  // A new run: every stream counts from 0 again.
  void begin() {
    for (auto& s : ddc_) {
      s.sequence = 0;
      s.due = 0.0;
      s.phasors.assign(tones_.size(), 1.0);
    }
    micSequence_ = statusSequence_ = widebandSequence_ = 0;
    micDue_ = widebandDue_ = 0.0;
    sinceStatus_ = 0;
  }

  // Everything due in the last `seconds` of sample time; a stalled thread catches up in bursts
  // no larger than a radio's own.
  void stream(double seconds) {
    constexpr double burst = 64.0;
    for (int n = 0; n < ddcs_; ++n) {
      ddcStream& s = ddc_[static_cast<std::size_t>(n)];
      const int rate = 1000 * settings_.ddc[static_cast<std::size_t>(n)].rateKHz;
      if (!settings_.enabled[static_cast<std::size_t>(n)] || rate == 0 || ddcBudget_.load() == 0) {
        s.due = 0.0;
        continue;
      }
      s.due = std::min(s.due + seconds * rate / ddcSamples, burst);
      for (; s.due >= 1.0 && ddcBudget_.load() != 0; s.due -= 1.0) {
        if (ddcBudget_.load() > 0) ddcBudget_.fetch_sub(1);
        // Counted before it goes, so whoever receives it sees it counted.
        ++ddcSent_[static_cast<std::size_t>(n)];
        sendTo(ddcFds_[n], buildDdc(n, rate));
      }
    }
    micDue_ = std::min(micDue_ + seconds * 48000.0 / micSamples, burst);
    for (; micDue_ >= 1.0; micDue_ -= 1.0) {
      ++micSent_;
      sendTo(commandFds_[micPort - generalPort], buildMic());
      const int every = statusEvery_.load();
      if (every > 0 && ++sinceStatus_ >= every) {
        sinceStatus_ = 0;
        ++statusSent_;
        sendTo(commandFds_[statusPort - generalPort], statusPacket(statusSequence_++, overload_.load()));
      }
    }
    if (!(wideband_.widebandEnable & 1) || wideband_.widebandPeriodMs == 0) return;
    widebandDue_ = std::min(widebandDue_ + seconds * 1000.0 / wideband_.widebandPeriodMs, 4.0);
    for (; widebandDue_ >= 1.0; widebandDue_ -= 1.0) {
      const int samples = wideband_.widebandSamples ? wideband_.widebandSamples : 512;
      for (int k = 0; k < wideband_.widebandPacketsPerFrame; ++k) {
        ++widebandSent_;
        sendTo(commandFds_[widebandPort - generalPort], widebandPacket(widebandSequence_++, widebandPeak_.load(), samples));
      }
    }
  }

  std::vector<uint8_t> buildDdc(int n, int rate) {
    ddcStream& s = ddc_[static_cast<std::size_t>(n)];
    std::vector<uint8_t> p(ddcPacketLength, 0);
    putBig32(p.data(), s.sequence++);
    putBig16(p.data() + 12, 24);
    putBig16(p.data() + 14, ddcSamples);
    const double centre = fold(tunedHz(tuning_.ddcPhase[static_cast<std::size_t>(n)]));
    std::vector<std::complex<double>> steps(tones_.size());
    std::vector<bool> heard(tones_.size());
    for (std::size_t t = 0; t < tones_.size(); ++t) {
      const double offset = fold(tones_[t].rfHz) - centre;
      // The DDC's decimation filter passes its own band only.
      heard[t] = std::abs(offset) < rate / 2.0;
      steps[t] = std::polar(1.0, 2.0 * M_PI * offset / rate);
    }
    for (int k = 0; k < ddcSamples; ++k) {
      std::complex<double> v;
      for (std::size_t t = 0; t < tones_.size(); ++t) {
        if (!heard[t]) continue;
        v += tones_[t].amplitude * s.phasors[t];
        s.phasors[t] *= steps[t];
      }
      putBig24(p.data() + 16 + 6 * k, full24(v.real()));
      putBig24(p.data() + 19 + 6 * k, full24(v.imag()));
    }
    for (auto& z : s.phasors) z /= std::abs(z);
    return p;
  }

  std::vector<uint8_t> buildMic() {
    std::vector<uint8_t> p(micPacketLength, 0);
    putBig32(p.data(), micSequence_++);
    for (int k = 0; k < micSamples; ++k) putBig16(p.data() + 4 + 2 * k, static_cast<uint16_t>(micSample_++));
    return p;
  }

  static int32_t full24(double v) {
    return static_cast<int32_t>(std::clamp(std::lround(v * 8388607.0), -8388608L, 8388607L));
  }

  const int octet_;
  const int ddcs_;
  std::array<int, 4> commandFds_{};
  std::array<int, streamPorts> ddcFds_{};
  std::thread thread_;
  std::atomic<bool> quit_{false};
  mutable std::mutex m_;
  sockaddr_in host_{};
  bool hostKnown_ = false;
  std::atomic<bool> running_{false};
  uint64_t order_ = 0;
  generalPacket wideband_;
  ddcSpecificPacket settings_;
  highPriorityPacket tuning_;
  std::vector<generalPacket> general_;
  std::vector<ddcSpecificPacket> ddcSpecific_;
  std::vector<transmitterPacket> transmitter_;
  std::vector<highPriorityPacket> highPriority_;
  std::vector<tone> tones_;
  std::array<ddcStream, streamPorts> ddc_{};
  uint32_t micSequence_ = 0, statusSequence_ = 0, widebandSequence_ = 0;
  uint16_t micSample_ = 0;
  double micDue_ = 0.0, widebandDue_ = 0.0;
  int sinceStatus_ = 0;
  std::atomic<uint8_t> overload_{0};
  std::atomic<int16_t> widebandPeak_{0};
  std::atomic<int> statusEvery_{16};
  std::atomic<int64_t> ddcBudget_{-1};
  std::atomic<double> speed_{1.0};
  std::atomic<int> discoveries_{0};
  std::array<std::atomic<uint64_t>, streamPorts> ddcSent_{};
  std::atomic<uint64_t> micSent_{0}, statusSent_{0}, widebandSent_{0};
};

}  // namespace vc::test
