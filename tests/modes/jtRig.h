// A JT mode on a channel of the test radio, its UTC clock in the test's hand: the clock moves on
// with the samples the test receives, so a period starts when the test puts the clock at its
// boundary, without waiting for wall time. Receive and transmit blocks run on the channel's
// executor as the channel runs them; the mode is set and bound through its exports.
#pragma once

#include <atomic>
#include <cstdint>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "chain/channelRig.h"
#include "modes/jt/JTModDemod.h"
#include "platform/utcClock.h"

extern "C" {
void JTModDemod_setsaveDirectory(void*, const char*);
void JTModDemod_setsamplesPerSymbol(void*, int32_t);
void JTModDemod_settoneSpacing(void*, double);
void JTModDemod_setsamplesPerBlock(void*, int32_t);
void JTModDemod_setendPadding(void*, int32_t);
void JTModDemod_setperiod(void*, int32_t);
void JTModDemod_setDecimation(void*, int32_t);
void JTModDemod_setSaveMode(void*, int32_t);
void JTModDemod_setFreqDevTable(void*, int32_t);
void JTModDemod_setTaperSamples(void*, int32_t);
void JTModDemod_setStartDelaySamples(void*, int32_t);
void JTModDemod_setEnabled(void*, bool);
void JTModDemod_bindnewFile(void*, void (*)(const char*));
void JTModDemod_queueMsg(void*, void*, int32_t, int32_t);
void* JTModDemod_create();
void JTModDemod_release(void*);
void modDemod_settxFreq(void*, int32_t);
void* floatArray_create(int32_t);
void* floatArray_data(void*);
void floatArray_delete(void*);
}

namespace vc::test {

// 2026-12-17 21:00:00 UTC, the start of an hour.
inline constexpr int64_t hourStartMs = 1797541200000;

class manualClock : public platform::utcClock {
 public:
  int64_t now100ns() const noexcept override { return t_.load(); }
  void setMs(int64_t ms) { t_ = ms * 10000; }
  void add100ns(int64_t d) { t_ += d; }

 private:
  std::atomic<int64_t> t_{0};
};

// The texts newFile delivered, in order.
struct filesHeard {
  std::mutex lock;
  std::vector<std::string> names;
  static filesHeard& now() {
    static filesHeard f;
    return f;
  }
  static void onFile(const char* text) {
    std::lock_guard<std::mutex> l(now().lock);
    now().names.emplace_back(text ? text : "");
  }
  std::vector<std::string> all() {
    std::lock_guard<std::mutex> l(lock);
    return names;
  }
};

// A float array of the front end holding the tones.
inline void* toneArray(const std::vector<float>& tones) {
  void* a = floatArray_create(static_cast<int32_t>(tones.size()));
  auto* data = static_cast<float*>(floatArray_data(a));
  for (std::size_t i = 0; i < tones.size(); ++i) data[i] = tones[i];
  return a;
}

inline std::vector<float> tonesOf(const std::string& digits) {
  std::vector<float> t;
  for (char c : digits)
    if (c >= '0' && c <= '9') t.push_back(static_cast<float>(c - '0'));
  return t;
}

class jtRig {
 public:
  explicit jtRig(int64_t startMs = hourStartMs)
      : clock(std::make_shared<manualClock>()),
        mode(std::make_shared<JTModDemod>(globalSyncTask(), clock)),
        rig(48000, 7100000, mode),
        h(rig.modeHandle) {
    clock->setMs(startMs);
    { std::lock_guard<std::mutex> l(filesHeard::now().lock); filesHeard::now().names.clear(); }
    JTModDemod_bindnewFile(h, filesHeard::onFile);
    vtrx_bindptt(rig.h, onPtt);
  }

  // The mode's sets have run.
  void settle() { rig.settleMode(); }

  // Receives the samples in 512-sample blocks (the last one padded with zeros), the clock moving
  // on by each block's length; returns the audio.
  std::vector<float> receive(const std::vector<complexFloat>& iq) {
    std::vector<float> audio;
    audio.reserve(iq.size() + 512);
    for (std::size_t at = 0; at < iq.size();) {
      const std::size_t end = std::min(iq.size(), at + 512 * 256);
      rig.onChannel([&] {
        for (; at < end; at += 512) {
          buff<complexFloat> block(512);
          for (std::size_t i = 0; i < 512; ++i) block[i] = at + i < iq.size() ? iq[at + i] : complexFloat();
          const buff<float> out = mode->demodulate(block);
          audio.insert(audio.end(), out.data, out.data + out.count);
          advance(512);
        }
      });
    }
    return audio;
  }
  void receiveSilence(std::size_t samples) { receive(std::vector<complexFloat>(samples)); }

  // n transmit blocks of 512 samples.
  std::vector<complexFloat> transmit(std::size_t blocks) {
    std::vector<complexFloat> tx;
    tx.reserve(blocks * 512);
    for (std::size_t done = 0; done < blocks;) {
      const std::size_t end = std::min(blocks, done + 256);
      rig.onChannel([&] {
        buff<complexFloat> mic(512), out(512);
        for (; done < end; ++done) {
          mode->modulate(mic, out);
          tx.insert(tx.end(), out.data, out.data + out.count);
        }
      });
    }
    return tx;
  }

  // Waits for n files while receiving silent blocks at a standing clock (the saves finish on
  // their own threads; the recorder reports them from its next block).
  std::vector<std::string> files(std::size_t n) {
    eventually([&] {
      rig.onChannel([&] { mode->demodulate(buff<complexFloat>(512)); });
      getUpdates();
      return filesHeard::now().all().size() >= n;
    });
    return filesHeard::now().all();
  }

  std::vector<bool> pttHeard() {
    rig.settle();
    rig.drain();
    std::lock_guard<std::mutex> l(heard::now().lock);
    return heard::now().ptt;
  }

  std::shared_ptr<manualClock> clock;
  std::shared_ptr<JTModDemod> mode;
  channelRig rig;
  void* h;

 private:
  // Whole 100-ns units of the samples received so far, so the clock never drifts.
  void advance(int64_t samples) {
    const int64_t before = received_ * 10000000 / 48000;
    received_ += samples;
    clock->add100ns(received_ * 10000000 / 48000 - before);
  }
  int64_t received_ = 0;
};

}  // namespace vc::test
