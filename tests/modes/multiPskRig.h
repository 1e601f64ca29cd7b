// What the MultiPSK link tests share: the mode made through its exports and attached to a
// channel of the test radio, the front end's callbacks collected, and the round trips that
// order what the loopback client sees.
#pragma once

#include <gtest/gtest.h>
#include <spdlog/spdlog.h>

#include <cmath>
#include <map>
#include <memory>
#include <mutex>
#include <regex>
#include <sstream>
#include <string>
#include <vector>

#include "chain/channelRig.h"
#include "modes/multipsk/MultiPskModDemod.h"
#include "multiPskPeer.h"

extern "C" {
void* MultiPskModDemod_create();
void MultiPskModDemod_release(void*);
void MultiPskModDemod_setport(void*, int32_t);
void MultiPskModDemod_bindport(void*, void (*)(int32_t));
void MultiPskModDemod_bindconnected(void*, void (*)(bool));
void MultiPskModDemod_bindsending(void*, void (*)(bool));
void vtrx_bindvfo(void*, void (*)(int64_t));
void asyncObject_Ping(void*, int32_t);
void asyncObject_bindEcho(void*, void (*)(int32_t));
void asyncObject_bindDeleted(void*, void (*)(int32_t));
}

namespace vc::test {

// What the front end's callbacks delivered.
struct seen {
  std::mutex lock;
  std::vector<bool> connected, sending;
  std::vector<int64_t> vfo;
  std::map<int, std::vector<int32_t>> ports;
  int echoes = 0;
  int deleted = 0;

  static seen& now() {
    static seen s;
    return s;
  }
};

inline void onConnected(bool v) {
  std::lock_guard<std::mutex> l(seen::now().lock);
  seen::now().connected.push_back(v);
}
inline void onSending(bool v) {
  std::lock_guard<std::mutex> l(seen::now().lock);
  seen::now().sending.push_back(v);
}
inline void onVfo(int64_t v) {
  std::lock_guard<std::mutex> l(seen::now().lock);
  seen::now().vfo.push_back(v);
}
template <int K>
inline void onPort(int32_t v) {
  std::lock_guard<std::mutex> l(seen::now().lock);
  seen::now().ports[K].push_back(v);
}
inline void onEcho(int32_t) {
  std::lock_guard<std::mutex> l(seen::now().lock);
  ++seen::now().echoes;
}
inline void onDeleted(int32_t) {
  std::lock_guard<std::mutex> l(seen::now().lock);
  ++seen::now().deleted;
}

// Drains the front end's queues until cond holds on what the callbacks delivered.
template <class F>
inline bool waitSeen(F cond) {
  return eventually([&] {
    getUpdates();
    getRenderUpdates();
    std::lock_guard<std::mutex> l(seen::now().lock);
    return cond(seen::now());
  });
}

// Every set queued for the handle before this call has run, and its updates are delivered.
inline void settle(void* handle) {
  int before = 0;
  {
    std::lock_guard<std::mutex> l(seen::now().lock);
    before = seen::now().echoes;
  }
  asyncObject_bindEcho(handle, onEcho);
  asyncObject_Ping(handle, 1);
  EXPECT_TRUE(waitSeen([&](seen& s) { return s.echoes > before; }));
}

template <class T>
T lastOf(const std::vector<T>& v) {
  return v.empty() ? T{} : v.back();
}

inline std::string logText() {
  spdlog::default_logger()->flush();
  return readFile(tempLogPathForUnit("channel"));
}

// How many times the link met what a line with `text` reports. A peer can make such a line
// repeat at will, so it is written once and then at most once an interval, carrying the count
// held back before it ("(N more not logged)"); the count still held back when the link goes
// comes in a line of its own ("(N more not logged before the end)").
inline std::size_t accountedFor(const std::string& log, const std::string& text) {
  static const std::regex counted(R"(\((\d+) more not logged( before the end)?\)$)");
  std::size_t n = 0;
  std::istringstream lines(log);
  for (std::string line; std::getline(lines, line);) {
    if (line.find(text) == std::string::npos) continue;
    std::smatch m;
    if (!std::regex_search(line, m, counted)) {
      ++n;
      continue;
    }
    n += std::stoul(m[1]) + (m[2].matched ? 0 : 1);
  }
  return n;
}

inline const bytes versionReply = bytes("\x09\x00\x00\x00", 4) + "Pversion" + bytes(1, '\0');

// A MultiPSK mode made through its exports, its port set, attached to a started channel.
struct linkRig {
  void* handle = nullptr;
  std::shared_ptr<vc::MultiPskModDemod> mode;
  std::unique_ptr<channelRig> rig;

  explicit linkRig(int wantedPort, int64_t dial = 7100000) {
    {
      std::lock_guard<std::mutex> l(seen::now().lock);
      seen::now().connected.clear();
      seen::now().sending.clear();
      seen::now().vfo.clear();
    }
    handle = MultiPskModDemod_create();
    MultiPskModDemod_setport(handle, wantedPort);
    MultiPskModDemod_bindconnected(handle, onConnected);
    MultiPskModDemod_bindsending(handle, onSending);
    asyncObject_bindDeleted(handle, onDeleted);
    settle(handle);
    mode = vc::handleAs<vc::MultiPskModDemod>(handle);
    rig = std::make_unique<channelRig>(48000, dial, mode);
    vtrx_bindvfo(rig->h, onVfo);
  }
  ~linkRig() { release(); }
  // Returns once the mode has ended, so nothing of it is left running when the test ends.
  void release() {
    if (!handle) return;
    int deletedBefore = 0;
    {
      std::lock_guard<std::mutex> l(seen::now().lock);
      deletedBefore = seen::now().deleted;
    }
    MultiPskModDemod_release(handle);
    handle = nullptr;
    mode.reset();
    rig.reset();
    EXPECT_TRUE(waitSeen([&](seen& s) { return s.deleted > deletedBefore; }));
  }

  // The port in use, from a bind after the attach (a bind replays the published value).
  template <int K = 0>
  int32_t portInUse() {
    {
      std::lock_guard<std::mutex> l(seen::now().lock);
      seen::now().ports[K].clear();
    }
    EXPECT_TRUE(waitSeen([&](seen& s) {
      MultiPskModDemod_bindport(handle, onPort<K>);
      return !s.ports[K].empty();
    }));
    std::lock_guard<std::mutex> l(seen::now().lock);
    return lastOf(seen::now().ports[K]);
  }

  // Blocks handed to the mode on the channel's executor, as the channel hands its receive blocks.
  void demodulate(const std::vector<vc::buff<vc::complexFloat>>& blocks) {
    rig->onChannel([&] {
      for (const auto& b : blocks) mode->demodulate(b);
    });
  }
};

inline vc::buff<vc::complexFloat> toneBlock(double amplitude, double hz, int firstSample, std::size_t n = 512) {
  vc::buff<vc::complexFloat> b(n);
  for (std::size_t i = 0; i < n; ++i) {
    const double phase = 2 * M_PI * hz * static_cast<double>(firstSample + static_cast<int>(i)) / 48000.0;
    b[i] = vc::complexFloat(static_cast<float>(amplitude * std::cos(phase)), static_cast<float>(amplitude * std::sin(phase)));
  }
  return b;
}

// Reads frames up to and including the reply to a "Pversion" sent now: what the server had
// sent before it, in order.
inline std::vector<bytes> framesBeforeVersion(multiPskPeer& peer) {
  std::vector<bytes> before;
  EXPECT_TRUE(peer.sendFrame("Pversion"));
  for (;;) {
    auto f = peer.readFrame();
    if (!f) {
      ADD_FAILURE() << "no reply to Pversion";
      return before;
    }
    if (*f == versionReply.substr(4)) return before;
    before.push_back(*f);
  }
}

inline bool connectedNow(bool value) {
  return waitSeen([&](seen& s) { return !s.connected.empty() && s.connected.back() == value; });
}

}  // namespace vc::test
