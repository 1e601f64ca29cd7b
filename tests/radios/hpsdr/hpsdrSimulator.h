// A protocol-1 radio on a loopback address of the test's own (127.0.0.N, port 1024), written
// from the protocol description and sharing no code with the library's frames. It answers
// discovery, takes start and stop, follows the command-and-control words (rate, receiver count,
// receiver frequencies), streams 1032-byte receive frames at the pace of its sample clock with
// IQ of the tones it is given and a counting microphone, sends its status bytes and wideband
// frames, records every host-to-radio frame, and misbehaves on request (lost, duplicated,
// reordered, short, foreign and unknown packets).
//
// Addresses in use (see README.md): 21-29 rioSocket_test, 40-64 hpsdrRadio_test, 90-93 the
// benchmark; a new user takes addresses nobody else has.
//
// Its IQ convention: the quadrature part goes first. A tone at RF frequency F heard by a
// receiver tuned (by the word it was sent) to c gives exp(j 2 pi (fold(F) - c) t), with fold the
// mapping into the first Nyquist zone of the 73.728 MHz clock, so a receiver in an odd zone sees
// the spectrum mirrored, as the hardware does.
#pragma once

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <atomic>
#include <chrono>
#include <cmath>
#include <cstdint>
#include <functional>
#include <mutex>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include "simulatorCommon.h"

namespace vc::test {

class hpsdrSimulator {
 public:
  static constexpr int64_t clockHz = 73728000;

  struct tone {
    double rfHz;
    // Of the 24-bit full scale.
    double amplitude;
  };
  struct status {
    bool ptt = false;
    bool key = false;
    bool adcOverload = false;
    uint8_t txBuffer = 0;
    uint16_t temperature = 0;
    uint16_t powerA = 0;
    uint16_t powerB = 0;
    uint16_t current = 0;
    // Set bit 7 of C0 in every frame: no status at all.
    bool noStatus = false;
  };
  // One host-to-radio frame as it arrived.
  struct ep2Frame {
    uint32_t sequence = 0;
    // C0..C4 of USB frames A and B.
    std::array<std::array<uint8_t, 5>, 2> cc{};
    // 126 samples: left, right, I, Q.
    std::vector<std::array<int16_t, 4>> samples;
    // Receive frames sent before this one arrived.
    uint64_t ep6Sent = 0;
  };

  explicit hpsdrSimulator(int lastOctet) : octet_(lastOctet) {
    fd_ = bound(1024);
    foreign_ = bound(0);
    thread_ = std::thread([this] { run(); });
  }
  ~hpsdrSimulator() {
    quit_.store(true);
    thread_.join();
    ::close(fd_);
    ::close(foreign_);
  }

  std::string ip() const { return loopbackText(octet_); }
  uint32_t address() const { return loopbackAddress(octet_); }

  void setTones(std::vector<tone> tones) {
    std::lock_guard<std::mutex> l(m_);
    tones_ = std::move(tones);
  }
  void setStatus(const status& s) {
    std::lock_guard<std::mutex> l(m_);
    status_ = s;
  }
  // Receive frames still to send; negative: no limit.
  void setBudget(int64_t frames) { budget_.store(frames); }
  // Pace of the sample clock against real time.
  void setSpeed(double factor) { speed_.store(factor); }
  // Four wideband frames with this peak after every `every` receive frames; 0: none.
  void setWideband(int every, int16_t peak) {
    std::lock_guard<std::mutex> l(m_);
    wideEvery_ = every;
    widePeak_ = peak;
  }
  // Faults applied to the next receive frames.
  void loseNext(int frames) { lose_.store(frames); }
  void duplicateNext() { duplicate_.store(true); }
  void reorderNext() { reorder_.store(true); }
  // Sends bytes to the host from the radio's own port, or from another port of the same address.
  void sendRaw(const std::vector<uint8_t>& bytes, bool fromForeignPort = false) {
    std::lock_guard<std::mutex> l(m_);
    if (!hostKnown_) return;
    ::sendto(fromForeignPort ? foreign_ : fd_, bytes.data(), bytes.size(), 0, reinterpret_cast<const sockaddr*>(&host_),
             sizeof host_);
  }
  // A valid receive frame with the next sequence number, for faults built on it.
  std::vector<uint8_t> makeFrame() {
    std::lock_guard<std::mutex> l(m_);
    return buildEp6();
  }

  // Observations.
  int starts() const { return starts_.load(); }
  int stops() const { return stops_.load(); }
  int discoveries() const { return discoveries_.load(); }
  bool watchdogDisabled() const { return watchdogOff_.load(); }
  uint64_t ep6Sent() const { return ep6Sent_.load(); }
  std::size_t ep2Count() const {
    std::lock_guard<std::mutex> l(m_);
    return ep2_.size();
  }
  std::vector<ep2Frame> ep2Frames() const {
    std::lock_guard<std::mutex> l(m_);
    return ep2_;
  }
  void clearEp2() {
    std::lock_guard<std::mutex> l(m_);
    ep2_.clear();
  }
  int receivers() const {
    std::lock_guard<std::mutex> l(m_);
    return receivers_;
  }
  int sampleRate() const {
    std::lock_guard<std::mutex> l(m_);
    return rate_;
  }
  uint32_t receiverWord(int r) const {
    std::lock_guard<std::mutex> l(m_);
    return words_[static_cast<std::size_t>(r)];
  }
  // The last word seen at a round-robin address, C0 without MOX.
  std::array<uint8_t, 5> lastWord(int address) const {
    std::lock_guard<std::mutex> l(m_);
    return last_[static_cast<std::size_t>(address)];
  }
  bool seen(int address) const {
    std::lock_guard<std::mutex> l(m_);
    return seen_[static_cast<std::size_t>(address)];
  }
  // Register writes (C0 = FA) in arrival order, with the number of words before each.
  struct registerWrite {
    std::array<uint8_t, 5> word;
    uint64_t wordIndex;
  };
  std::vector<registerWrite> registerWrites() const {
    std::lock_guard<std::mutex> l(m_);
    return writes_;
  }

  // Waits for cond; the limit only stops a hung test.
  static bool waitFor(const std::function<bool()>& cond, std::chrono::seconds limit = std::chrono::seconds(30)) {
    return waitUntil(cond, limit);
  }

  // The first Nyquist zone image of f, mirrored in odd zones.
  static int64_t fold(int64_t f) {
    const int64_t h = clockHz / 2;
    return (f / h) % 2 ? h - f % h : f % h;
  }

 private:
  int bound(uint16_t port) { return boundDatagramSocket(address(), port, "simulator bind " + ip()); }

  void run() {
    std::vector<uint8_t> b(2048);
    auto last = std::chrono::steady_clock::now();
    double due = 0.0;
    while (!quit_.load()) {
      // The radio's clock paces it: the host's frames are drained once a tick and never wake it,
      // so a host's send costs what it costs towards hardware.
      std::this_thread::sleep_for(std::chrono::milliseconds(1));
      for (;;) {
        sockaddr_in from{};
        socklen_t n = sizeof from;
        const auto got = ::recvfrom(fd_, b.data(), b.size(), MSG_DONTWAIT, reinterpret_cast<sockaddr*>(&from), &n);
        if (got < 0) break;
        take(b.data(), static_cast<std::size_t>(got), from);
      }
      const auto now = std::chrono::steady_clock::now();
      const double seconds = std::chrono::duration<double>(now - last).count();
      last = now;
      std::lock_guard<std::mutex> l(m_);
      if (!streaming_ || budget_.load() == 0) {
        due = 0.0;
        continue;
      }
      due += seconds * speed_.load() * rate_ / samplesPerFrame();
      // A stalled thread catches up in bursts no larger than a radio's own.
      due = std::min(due, 64.0);
      while (due >= 1.0 && budget_.load() != 0) {
        due -= 1.0;
        streamOne();
      }
    }
  }

  void take(const uint8_t* b, std::size_t n, const sockaddr_in& from) {
    if (n < 4 || b[0] != 0xEF || b[1] != 0xFE) return;
    std::lock_guard<std::mutex> l(m_);
    if (b[2] == 0x02) {
      ++discoveries_;
      std::vector<uint8_t> reply(60, 0);
      reply[0] = 0xEF, reply[1] = 0xFE, reply[2] = 0x02;
      const uint8_t mac[6] = {0x00, 0x1C, 0xC0, 0xA2, 0x13, static_cast<uint8_t>(octet_)};
      std::copy(mac, mac + 6, reply.begin() + 3);
      reply[9] = 73;  // code version
      reply[10] = 6;  // board
      ::sendto(fd_, reply.data(), reply.size(), 0, reinterpret_cast<const sockaddr*>(&from), sizeof from);
      return;
    }
    if (b[2] == 0x04) {
      host_ = from;
      hostKnown_ = true;
      if (b[3] & 0x01) {
        ++starts_;
        watchdogOff_.store((b[3] & 0x80) != 0);
        streaming_ = true;
        sequence_ = 0;
      } else {
        ++stops_;
        streaming_ = false;
      }
      return;
    }
    if (b[2] != 0x01 || b[3] != 0x02 || n != 1032) return;
    host_ = from;
    hostKnown_ = true;
    ep2Frame f;
    f.sequence = (uint32_t{b[4]} << 24) | (uint32_t{b[5]} << 16) | (uint32_t{b[6]} << 8) | b[7];
    f.ep6Sent = ep6Sent_.load();
    for (int u = 0; u < 2; ++u) {
      const uint8_t* usb = b + 8 + 512 * u;
      std::array<uint8_t, 5> w{usb[3], usb[4], usb[5], usb[6], usb[7]};
      f.cc[static_cast<std::size_t>(u)] = w;
      follow(w);
      for (int k = 0; k < 63; ++k) {
        const uint8_t* s = usb + 8 + 8 * k;
        std::array<int16_t, 4> v{};
        for (int q = 0; q < 4; ++q) v[static_cast<std::size_t>(q)] = static_cast<int16_t>((s[2 * q] << 8) | s[2 * q + 1]);
        f.samples.push_back(v);
      }
    }
    ep2_.push_back(std::move(f));
  }

  void follow(const std::array<uint8_t, 5>& w) {
    ++words_seen_;
    if ((w[0] & 0xFE) == 0xFA) {
      writes_.push_back({w, words_seen_ - 1});
      return;
    }
    const int address = w[0] >> 1;
    if (address >= 46) return;
    last_[static_cast<std::size_t>(address)] = w;
    seen_[static_cast<std::size_t>(address)] = true;
    const uint32_t word = (uint32_t{w[1]} << 24) | (uint32_t{w[2]} << 16) | (uint32_t{w[3]} << 8) | w[4];
    if (address == 0) {
      static constexpr int rates[4] = {48000, 96000, 192000, 384000};
      rate_ = rates[w[1] & 3];
      receivers_ = ((w[4] >> 3) & 7) + 1;
    } else if (address >= 2 && address <= 8) {
      words_[static_cast<std::size_t>(address - 2)] = word;
    } else if (address == 18) {
      words_[7] = word;
    }
  }

  int samplesPerFrame() const { return 2 * (504 / (6 * receivers_ + 2)); }

  void streamOne() {
    if (budget_.load() > 0) budget_.fetch_sub(1);
    if (lose_.load() > 0) {
      lose_.fetch_sub(1);
      buildEp6();
      return;
    }
    std::vector<uint8_t> frame = buildEp6();
    if (reorder_.exchange(false)) {
      std::vector<uint8_t> next = buildEp6();
      send(next);
      send(frame);
      return;
    }
    send(frame);
    if (duplicate_.exchange(false)) send(frame);
    if (wideEvery_ > 0 && ++sinceWide_ >= wideEvery_) {
      sinceWide_ = 0;
      for (int k = 0; k < 4; ++k) {
        const std::vector<uint8_t> wide = buildEp4();
        ::sendto(fd_, wide.data(), wide.size(), 0, reinterpret_cast<const sockaddr*>(&host_), sizeof host_);
      }
    }
  }

  void send(const std::vector<uint8_t>& frame) {
    ::sendto(fd_, frame.data(), frame.size(), 0, reinterpret_cast<const sockaddr*>(&host_), sizeof host_);
    ++ep6Sent_;
  }

  std::vector<uint8_t> buildEp6() {
    std::vector<uint8_t> f(1032, 0);
    f[0] = 0xEF, f[1] = 0xFE, f[2] = 0x01, f[3] = 0x06;
    put32(f.data() + 4, sequence_++);
    const int n = receivers_;
    const int perUsb = 504 / (6 * n + 2);
    if (phases_.size() != static_cast<std::size_t>(8 * tones_.size())) phases_.assign(8 * tones_.size(), 0.0);
    for (int u = 0; u < 2; ++u) {
      uint8_t* usb = f.data() + 8 + 512 * u;
      usb[0] = usb[1] = usb[2] = 0x7F;
      writeStatus(usb + 3);
      uint8_t* s = usb + 8;
      for (int k = 0; k < perUsb; ++k) {
        for (int r = 0; r < n; ++r) {
          double re = 0.0, im = 0.0;
          for (std::size_t t = 0; t < tones_.size(); ++t) {
            const double offset = static_cast<double>(fold(static_cast<int64_t>(tones_[t].rfHz)) -
                                                      static_cast<int64_t>(words_[static_cast<std::size_t>(r)]));
            // The receiver's decimation filter passes its own band only.
            if (std::abs(offset) >= rate_ / 2) continue;
            double& phase = phases_[static_cast<std::size_t>(r) * tones_.size() + t];
            re += tones_[t].amplitude * std::cos(phase);
            im += tones_[t].amplitude * std::sin(phase);
            phase = std::remainder(phase + 2.0 * M_PI * offset / rate_, 2.0 * M_PI);
          }
          put24(s, im);
          put24(s + 3, re);
          s += 6;
        }
        s[0] = static_cast<uint8_t>(mic_ >> 8);
        s[1] = static_cast<uint8_t>(mic_);
        ++mic_;
        s += 2;
      }
    }
    return f;
  }

  std::vector<uint8_t> buildEp4() {
    std::vector<uint8_t> f(1032, 0);
    f[0] = 0xEF, f[1] = 0xFE, f[2] = 0x01, f[3] = 0x04;
    put32(f.data() + 4, wideSequence_++);
    for (int k = 0; k < 512; ++k) {
      // One sample at the peak, the rest small, alternating in sign; little-endian.
      const int16_t v = k == 100 ? widePeak_ : static_cast<int16_t>(k % 2 ? 3 : -3);
      f[static_cast<std::size_t>(8 + 2 * k)] = static_cast<uint8_t>(v & 0xFF);
      f[static_cast<std::size_t>(9 + 2 * k)] = static_cast<uint8_t>((v >> 8) & 0xFF);
    }
    return f;
  }

  void writeStatus(uint8_t* c) {
    const int address = statusAddress_;
    statusAddress_ = (statusAddress_ + 1) % 4;
    c[0] = static_cast<uint8_t>((address << 3) | (status_.ptt ? 1 : 0) | (status_.key ? 4 : 0));
    if (status_.noStatus) c[0] |= 0x80;
    switch (address) {
      case 0: c[1] = status_.adcOverload ? 1 : 0, c[2] = 0, c[3] = status_.txBuffer, c[4] = 0; break;
      case 1: put16(c + 1, status_.temperature), put16(c + 3, status_.powerA); break;
      case 2: put16(c + 1, status_.powerB), put16(c + 3, status_.current); break;
      default: c[1] = c[2] = c[3] = c[4] = 0; break;
    }
  }

  static void put32(uint8_t* p, uint32_t v) { putBig32(p, v); }
  static void put16(uint8_t* p, uint16_t v) { putBig16(p, v); }
  static void put24(uint8_t* p, double v) {
    putBig24(p, static_cast<int32_t>(std::clamp(std::lround(v * 8388607.0), -8388608L, 8388607L)));
  }

  const int octet_;
  int fd_ = -1;
  int foreign_ = -1;
  std::thread thread_;
  std::atomic<bool> quit_{false};
  mutable std::mutex m_;
  sockaddr_in host_{};
  bool hostKnown_ = false;
  bool streaming_ = false;
  uint32_t sequence_ = 0;
  uint32_t wideSequence_ = 0;
  int receivers_ = 1;
  int rate_ = 48000;
  std::array<uint32_t, 8> words_{};
  std::array<std::array<uint8_t, 5>, 46> last_{};
  std::array<bool, 46> seen_{};
  std::vector<registerWrite> writes_;
  uint64_t words_seen_ = 0;
  std::vector<tone> tones_;
  std::vector<double> phases_;
  status status_;
  int statusAddress_ = 0;
  uint16_t mic_ = 0;
  int wideEvery_ = 0;
  int sinceWide_ = 0;
  int16_t widePeak_ = 0;
  std::vector<ep2Frame> ep2_;
  std::atomic<int64_t> budget_{-1};
  std::atomic<double> speed_{1.0};
  std::atomic<int> lose_{0};
  std::atomic<bool> duplicate_{false};
  std::atomic<bool> reorder_{false};
  std::atomic<int> starts_{0};
  std::atomic<int> stops_{0};
  std::atomic<int> discoveries_{0};
  std::atomic<bool> watchdogOff_{false};
  std::atomic<uint64_t> ep6Sent_{0};
};

}  // namespace vc::test
