// What the HPSDR radio tests share: the library started once per process with channels kept off
// JACK, the channels and IQ blocks the callbacks deliver, waits that keep updates flowing, and
// the numpy oracle of a stream's strongest tone.
#pragma once

#include <stdlib.h>

#include <complex>
#include <cstdint>
#include <functional>
#include <future>
#include <mutex>
#include <string>
#include <type_traits>
#include <utility>
#include <vector>

#include "chain/pythonOracle.h"
#include "eventually.h"
#include "files.h"
#include "runtime/arrayHandle.h"
#include "runtime/asyncObject.h"
#include "runtime/clientUpdates.h"
#include "runtime/startup.h"

extern "C" {
void vtrx_bindnewIQ(void*, void (*)(void*, double, int32_t));
void vtrx_setSendIQ(void*, bool);
}

namespace vc::test::hpsdrKit {

// Starts the library once for the process, logging under `unit`.
inline std::string startLibrary(const char* unit) {
  static const std::string path = [unit] {
    // The channels need no sound: kept off the suite's JACK server, where several streams of one
    // process can fail inside PortAudio's JACK host.
    ::unsetenv("JACK_DEFAULT_SERVER");
    ::setenv("JACK_NO_START_SERVER", "1", 1);
    auto p = tempLogPathForUnit(unit);
    initLibrary(p.c_str(), 1);
    return p;
  }();
  return path;
}

struct iqBlock {
  std::vector<std::complex<float>> samples;
  double centre;
  int32_t rate;
};

// What the callbacks deliver; the callbacks carry no context.
inline std::mutex seenLock;
inline std::vector<void*> addedChannels;
inline std::vector<iqBlock> iqBlocks;

inline void forgetSeen() {
  std::lock_guard<std::mutex> l(seenLock);
  addedChannels.clear();
  iqBlocks.clear();
}

// A vtrxAdded callback that notes the channel.
inline void noteChannel(void* channel, int64_t, int32_t, int32_t) {
  std::lock_guard<std::mutex> l(seenLock);
  addedChannels.push_back(channel);
}

inline std::vector<void*> channelsSeen() {
  std::lock_guard<std::mutex> l(seenLock);
  return addedChannels;
}

inline void pump() {
  clientUpdates::process().run();
  clientUpdates::process().runRender();
}

inline bool until(const std::function<bool()>& pred) {
  return eventually([&] {
    pump();
    return pred();
  });
}

// Runs f on the object's executor behind everything queued there, and waits for it.
template <class F>
auto onExecutor(asyncObject& object, F f) {
  std::promise<decltype(f())> done;
  object.queueSeqItem("test.onExecutor", [&] {
    if constexpr (std::is_void_v<decltype(f())>) {
      f();
      done.set_value();
    } else {
      done.set_value(f());
    }
  });
  return done.get_future().get();
}

// Turns the channel's IQ on, its blocks noted in iqBlocks.
inline void collectIQ(void* channel) {
  vtrx_bindnewIQ(channel, [](void* header, double centre, int32_t rate) {
    auto* a = static_cast<arrayHandle*>(header);
    auto b = buffFromHandle<std::complex<float>>(*a);
    std::lock_guard<std::mutex> l(seenLock);
    iqBlocks.push_back({std::vector<std::complex<float>>(b.begin(), b.end()), centre, rate});
    deleteBuff(a);
  });
  vtrx_setSendIQ(channel, true);
}

// The blocks of one centre frequency after the first `skip`.
inline std::vector<iqBlock> blocksAt(double centre, std::size_t skip) {
  std::lock_guard<std::mutex> l(seenLock);
  std::vector<iqBlock> out;
  std::size_t seen = 0;
  for (const auto& b : iqBlocks)
    if (b.centre == centre && seen++ >= skip) out.push_back(b);
  return out;
}

// numpy: the strongest frequency of each stream (complex, at its rate) and its amplitude.
inline std::vector<std::pair<double, double>> strongestTones(const std::vector<std::vector<std::complex<double>>>& streams,
                                                             const std::vector<double>& rates) {
  pythonOracle oracle;
  oracle.input(rates);
  for (const auto& x : streams) oracle.input(x);
  const auto r = oracle.run(
      "rates = load(0); out = []\n"
      "for i in range(len(rates)):\n"
      "    x = loadc(i + 1); n = len(x); w = np.hanning(n)\n"
      "    X = np.fft.fft(x * w, 16 * n); k = np.argmax(np.abs(X))\n"
      "    out += [np.fft.fftfreq(16 * n, 1 / rates[i])[k], np.abs(X[k]) / np.sum(w)]\n"
      "save(out)");
  std::vector<std::pair<double, double>> tones;
  for (std::size_t i = 0; i + 1 < r.size(); i += 2) tones.emplace_back(r[i], r[i + 1]);
  return tones;
}

}  // namespace vc::test::hpsdrKit
