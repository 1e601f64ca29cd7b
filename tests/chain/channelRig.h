// A started channel of a test radio, with a sound-device layer of the test's own, fed IQ through
// the radio's chunking and heard through the front end's events (newAudio, newSpectrum, newIQ)
// as getRenderUpdates delivers them.
#pragma once

#include <cmath>
#include <complex>
#include <cstdint>
#include <future>
#include <memory>
#include <mutex>
#include <random>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "chain/vtrx.h"
#include "eventually.h"
#include "files.h"
#include "keptAudio.h"
#include "runtime/apiHandle.h"
#include "runtime/arrayHandle.h"
#include "runtime/clientUpdates.h"
#include "runtime/startup.h"
#include "testRadio.h"
#include "vtrxProbe.h"

extern "C" {
void vtrx_start(void*);
void vtrx_setvfo(void*, int64_t);
void vtrx_setModulation(void*, void*);
void vtrx_setRxFilter(void*, int32_t, int32_t);
void vtrx_setTxFilter(void*, int32_t, int32_t);
void vtrx_setSendAudio(void*, bool);
void vtrx_setSendIQ(void*, bool);
void vtrx_setspecZoom(void*, double);
void vtrx_setspecOffset(void*, int64_t);
void vtrx_setforegroundDisplay(void*, bool);
void vtrx_setwaterfallSpeed(void*, int32_t);
void vtrx_setptt(void*, bool);
void vtrx_settune(void*, bool);
void vtrx_setDelayAudio(void*, bool);
void vtrx_setADCs(void*, int32_t);
void vtrx_setADC1Gain(void*, double);
void vtrx_setADC1Phase(void*, double);
void vtrx_setVoxThreshold(void*, double);
void vtrx_setVoxHold(void*, double);
void vtrx_setuseVox(void*, bool);
void vtrx_setdrive(void*, int32_t);
void vtrx_setOwnerID(void*, int32_t);
void vtrx_bindnewAudio(void*, void (*)(void*));
void vtrx_bindnewSpectrum(void*, void (*)(void*, double, double, int32_t));
void vtrx_bindnewIQ(void*, void (*)(void*, double, int32_t));
void vtrx_bindsignalStrength(void*, void (*)(double));
void vtrx_bindbandwidthSufficient(void*, void (*)(bool));
void vtrx_bindTuningValid(void*, void (*)(bool));
void vtrx_bindptt(void*, void (*)(bool));
void vtrx_release(void*);
void modDemod_setrnnoise(void*, bool);
void modDemod_setrnnoiseSquelch(void*, double);
void getRenderUpdates();
void getUpdates();
}

namespace vc::test {

// Receive: the real part of the filtered block (the upper sideband of a filter above 0 Hz).
// Transmit: the microphone block itself, or a constant when one is given.
class plainMode : public modDemod {
 public:
  using modDemod::modDemod;
  int32_t rate = 48000;
  bool stereo = false;
  complexFloat carrier{0.0f, 0.0f};
  bool useCarrier = false;
  int modulateCalls = 0;
  std::vector<uint64_t> modulateLengths;

  int32_t sampleRate() override { return rate; }
  buff<float> demodulate(const buff<complexFloat>& block) override {
    buff<float> audio(stereo ? 2 * block.count : block.count);
    for (uint64_t i = 0; i < block.count; ++i) {
      if (stereo) {
        audio[2 * i] = block[i].real();
        audio[2 * i + 1] = -block[i].real();
      } else {
        audio[i] = block[i].real();
      }
    }
    return audio;
  }
  void modulate(const buff<complexFloat>& mic, const buff<complexFloat>& out) override {
    ++modulateCalls;
    modulateLengths.push_back(out.count);
    for (uint64_t i = 0; i < out.count; ++i) out[i] = useCarrier ? carrier : mic[i];
  }
};

// What the events delivered, in order.
struct heard {
  std::mutex lock;
  std::vector<std::vector<float>> audio;
  struct line {
    std::vector<float> bins;
    double start, end;
    int32_t rate;
  };
  std::vector<line> spectra;
  struct iq {
    std::vector<complexFloat> samples;
    double centre;
    int32_t rate;
  };
  std::vector<iq> chunks;
  std::vector<double> strength;
  std::vector<bool> ptt;

  static heard& now() {
    static heard h;
    return h;
  }
  void clear() {
    std::lock_guard<std::mutex> l(lock);
    audio.clear();
    spectra.clear();
    chunks.clear();
    strength.clear();
    ptt.clear();
  }
  std::vector<float> allAudio() {
    std::lock_guard<std::mutex> l(lock);
    std::vector<float> all;
    for (const auto& a : audio) all.insert(all.end(), a.begin(), a.end());
    return all;
  }
};

inline void onAudio(void* header) {
  const auto b = buffFromHandle<float>(*static_cast<arrayHandle*>(header));
  std::lock_guard<std::mutex> l(heard::now().lock);
  heard::now().audio.emplace_back(b.begin(), b.end());
  deleteBuff(static_cast<arrayHandle*>(header));
}
inline void onSpectrum(void* header, double start, double end, int32_t rate) {
  const auto b = buffFromHandle<float>(*static_cast<arrayHandle*>(header));
  std::lock_guard<std::mutex> l(heard::now().lock);
  heard::now().spectra.push_back({std::vector<float>(b.begin(), b.end()), start, end, rate});
  deleteBuff(static_cast<arrayHandle*>(header));
}
inline void onIQ(void* header, double centre, int32_t rate) {
  const auto b = buffFromHandle<complexFloat>(*static_cast<arrayHandle*>(header));
  std::lock_guard<std::mutex> l(heard::now().lock);
  heard::now().chunks.push_back({std::vector<complexFloat>(b.begin(), b.end()), centre, rate});
  deleteBuff(static_cast<arrayHandle*>(header));
}
inline void onStrength(double v) {
  std::lock_guard<std::mutex> l(heard::now().lock);
  heard::now().strength.push_back(v);
}
inline void onPtt(bool v) {
  std::lock_guard<std::mutex> l(heard::now().lock);
  heard::now().ptt.push_back(v);
}

inline void initLibraryOnce() {
  static const bool done = [] {
    const auto p = tempLogPathForUnit("channel");
    initLibrary(p.c_str(), 1);
    return true;
  }();
  (void)done;
}

// The library is ready before any test makes an object: one made earlier has no executor.
struct libraryEnvironment : ::testing::Environment {
  void SetUp() override { initLibraryOnce(); }
};
inline ::testing::Environment* const libraryReady = ::testing::AddGlobalTestEnvironment(new libraryEnvironment);

// One channel of its own radio, started, with the given mode attached.
class channelRig {
  keptAudio& audio_ = keptAudio::make();

 public:
  channelRig(int32_t rate, int64_t frequency = 7100000, std::shared_ptr<modDemod> useMode = nullptr) {
    initLibraryOnce();
    heard::now().clear();
    backend.devices = {{"speaker", 0, 2}, {"mic", 1, 0}};
    backend.defaultOutput = 0;
    backend.defaultInput = 1;
    provider.enumerate();
    radio = std::make_shared<testRadio>(globalSyncTask(), &provider, rate, std::vector<int64_t>{frequency});
    radio->onExecutor([&] { channel = radio->addVtrx(frequency, 0, 0); });
    h = newHandle(channel);
    mode = useMode ? useMode : std::make_shared<plainMode>(globalSyncTask());
    modeHandle = newHandle(mode);
    vtrx_setModulation(h, modeHandle);
    vtrx_start(h);
    vtrx_bindnewAudio(h, onAudio);
    vtrx_bindnewSpectrum(h, onSpectrum);
    vtrx_bindnewIQ(h, onIQ);
    settle();
  }
  // The channel may outlive the test's last reference on a pool thread (a task's or an update's
  // hold on it): the rig ends once it is gone.
  ~channelRig() {
    releaseHandle(modeHandle);
    vtrx_release(h);
    const std::weak_ptr<vtrx> gone = channel;
    const std::weak_ptr<testRadio> radioGone = radio;
    channel.reset();
    mode.reset();
    radio.reset();
    eventually([&] {
      drain();
      return gone.expired() && radioGone.expired();
    });
  }

  // Everything queued to the channel and the radio has run.
  void settle() {
    radio->onExecutor([] {});
    std::promise<void> done;
    channel->queueSeqItem("test.settle", [&done] { done.set_value(); });
    done.get_future().wait();
    radio->onExecutor([] {});
  }
  // The mode's property sets, which run on the mode's own executor, have been applied.
  void settleMode() {
    settle();
    std::promise<void> done;
    mode->queueSeqItem("test.settleMode", [&done] { done.set_value(); });
    done.get_future().wait();
  }
  template <class F>
  auto onChannel(F f) {
    std::promise<decltype(f())> result;
    channel->queueSeqItem("test.onChannel", [&] {
      if constexpr (std::is_void_v<decltype(f())>) {
        f();
        result.set_value();
      } else {
        result.set_value(f());
      }
    });
    return result.get_future().get();
  }
  void drain() {
    getRenderUpdates();
    getUpdates();
  }
  // Delivers the samples through the radio in pieces of a few chunks, letting the channel and the
  // front end keep up so that no render update is dropped.
  void feed(const std::vector<complexFloat>& iq, std::size_t chunksPerRound = 8) {
    const std::size_t piece = static_cast<std::size_t>(chunkSizeFor(rate())) * chunksPerRound;
    for (std::size_t start = 0; start < iq.size(); start += piece) {
      const std::vector<complexFloat> part(iq.begin() + static_cast<std::ptrdiff_t>(start),
                                           iq.begin() + static_cast<std::ptrdiff_t>(std::min(iq.size(), start + piece)));
      radio->feed(part, part.size());
      settle();
      drain();
    }
  }
  int32_t rate() {
    int32_t r = 0;
    radio->onExecutor([&] { r = radio->receiverRecords()[0].sampleRate; });
    return r;
  }
  int64_t centre() {
    int64_t f = 0;
    radio->onExecutor([&] { f = radio->receiverRecords()[0].frequency; });
    return f;
  }
  // The receive AGC as a fixed gain of 1, so the audio keeps the signal's level.
  void fixedGain() {
    onChannel([&] {
      channel->rxagc.get()->Enabled.set(false, false);
      channel->rxagc.get()->ManualGain.set(0.0, false);
    });
  }

  fakeAudioBackend& backend = audio_.backend;
  AudioProvider& provider = audio_.provider;
  std::shared_ptr<testRadio> radio;
  std::shared_ptr<vtrx> channel;
  std::shared_ptr<modDemod> mode;
  void* h = nullptr;
  void* modeHandle = nullptr;
};

// n samples of a complex tone at f Hz (amplitude a) plus complex white noise of total power
// noisePower, at rate; the same every run.
inline std::vector<complexFloat> toneIQ(std::size_t n, double f, double a, int32_t rate, double noisePower = 0.0,
                                        unsigned seed = 7) {
  std::mt19937 gen(seed);
  std::normal_distribution<double> noise(0.0, std::sqrt(noisePower / 2));
  std::vector<complexFloat> iq(n);
  for (std::size_t i = 0; i < n; ++i) {
    const double phase = 2 * M_PI * f * static_cast<double>(i) / rate;
    const double re = a * std::cos(phase) + (noisePower > 0 ? noise(gen) : 0.0);
    const double im = a * std::sin(phase) + (noisePower > 0 ? noise(gen) : 0.0);
    iq[i] = complexFloat(static_cast<float>(re), static_cast<float>(im));
  }
  return iq;
}

}  // namespace vc::test
