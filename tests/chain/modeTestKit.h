// What the mode tests share: the library started in-process, the modes made and set through
// their exports, 512-sample receive and microphone blocks run through a mode the way a channel
// runs them, quadrature tones from sox, and level and SNR measurements made by numpy.
#pragma once

#include <gtest/gtest.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cmath>
#include <complex>
#include <cstdint>
#include <cstdio>
#include <fstream>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "chain/AudioProvider.h"
#include "chain/Wireless.h"
#include "chain/fftFilter.h"
#include "chain/filterDesign.h"
#include "chain/modDemod.h"
#include "fakeAudioBackend.h"
#include "files.h"
#include "pythonOracle.h"
#include "runtime/apiHandle.h"
#include "runtime/startup.h"

extern "C" {
void getUpdates();
void asyncObject_Ping(void*, int32_t);
void asyncObject_bindEcho(void*, void (*)(int32_t));
}

namespace vc::test {

inline void startLibraryOnce() {
  static const bool started = [] {
    const auto log = tempLogPathForUnit("modes");
    initLibrary(log.c_str(), 1);
    return true;
  }();
  (void)started;
}

// Every set queued for the handle's executor before this call has run once it returns true.
inline bool settle(void* handle) {
  static std::atomic<int32_t> awaited{0};
  static std::atomic<bool> arrived{false};
  static std::atomic<int32_t> last{0x50000000};
  const int32_t token = ++last;
  awaited = token;
  arrived = false;
  asyncObject_bindEcho(handle, [](int32_t v) {
    if (v == awaited.load()) arrived = true;
  });
  asyncObject_Ping(handle, token);
  const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(30);
  while (!arrived.load()) {
    getUpdates();
    if (std::chrono::steady_clock::now() > end) return false;
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
  }
  return true;
}

// A registered Wireless object with the nine default equaliser points (0, 64, 128, 300, 600,
// 1200, 2400, 4800, 24000 Hz, all gain 1), on a catalogue without devices.
struct equaliserRoot {
  fakeAudioBackend backend;
  AudioProvider catalogue{backend};
  std::shared_ptr<Wireless> wireless;

  equaliserRoot() {
    startLibraryOnce();
    catalogue.enumerate();
    wireless = makeWireless(globalSyncTask(), &catalogue);
    wireless->Init("");
  }
  // The gain of one point, as the front end's set does it (the equaliser version moves).
  void setPoint(std::size_t index, double gain) { wireless->DefaultMicEQ.snapshot().at(index)->outp.clientSet(gain); }
};

// numpy's interpolation, in dB, along the default points with point 6 (2400 Hz) at gain6 and
// the others at 1, at |hz|.
inline double curveGainDb(double hz, double gain6) {
  pythonOracle oracle;
  oracle.input(std::vector<double>{0, 64, 128, 300, 600, 1200, 2400, 4800, 24000});
  oracle.input(std::vector<double>{1, 1, 1, 1, 1, 1, gain6, 1, 1});
  return oracle.run("save([20 * np.log10(np.interp(" + std::to_string(std::fabs(hz)) + ", load(0), load(1)))])").at(0);
}

using cvec = std::vector<complexFloat>;
using fvec = std::vector<float>;

// Runs the IQ through demodulate in 512-sample blocks and joins the audio.
inline fvec demodulateAll(modDemod& mode, const cvec& iq) {
  fvec audio;
  for (std::size_t at = 0; at + 512 <= iq.size(); at += 512) {
    buff<complexFloat> block(512);
    for (std::size_t i = 0; i < 512; ++i) block[i] = iq[at + i];
    const buff<float> out = mode.demodulate(block);
    audio.insert(audio.end(), out.data, out.data + out.count);
  }
  return audio;
}

// Runs microphone audio through modulate in 512-sample blocks, each sample x handed as
// (0.707x, 0.707x) as the channel does, and joins the transmit blocks.
inline cvec modulateAll(modDemod& mode, const fvec& mic) {
  cvec out;
  buff<complexFloat> in(512), tx(512);
  for (std::size_t at = 0; at + 512 <= mic.size(); at += 512) {
    for (std::size_t i = 0; i < 512; ++i) in[i] = complexFloat(0.707f * mic[at + i], 0.707f * mic[at + i]);
    tx.fill(complexFloat(0.0f, 0.0f));
    mode.modulate(in, tx);
    out.insert(out.end(), tx.data, tx.data + tx.count);
  }
  return out;
}

// The channel's receive band-pass in front of a mode: 1536 taps at the mode's rate.
inline cvec channelFilter(const cvec& iq, float low, float high, int rate) {
  fftFilter filter(designBandPass(low, high, rate, 1536, 1536));
  cvec out;
  for (std::size_t at = 0; at + 512 <= iq.size(); at += 512) {
    std::copy(iq.begin() + static_cast<long>(at), iq.begin() + static_cast<long>(at + 512), filter.inputBlock.data);
    filter.process();
    out.insert(out.end(), filter.outputBlock.data, filter.outputBlock.data + 512);
  }
  return out;
}

// A quadrature tone of amplitude 0.5 made by sox: I a cosine, Q a sine (negative frequencies
// with the sine inverted).
inline cvec soxTone(double hz, double seconds, int rate) {
  char name[] = "/tmp/vc_sox_XXXXXX";
  const int fd = mkstemp(name);
  if (fd < 0) return {};
  close(fd);
  const double f = std::fabs(hz);
  const std::string command = "sox -n -r " + std::to_string(rate) + " -c 2 -b 32 -e floating-point -t raw " +
                              name + " synth " + std::to_string(seconds) + " sine " + std::to_string(f) +
                              " 0 25 sine " + std::to_string(f) + (hz < 0 ? " 0 50" : " 0 0") + " vol 0.5";
  cvec out;
  if (std::system(command.c_str()) == 0) {
    std::ifstream in(name, std::ios::binary);
    float pair[2];
    while (in.read(reinterpret_cast<char*>(pair), sizeof pair)) out.emplace_back(pair[0], pair[1]);
  }
  std::remove(name);
  return out;
}

inline fvec realTone(double hz, double amplitude, std::size_t n, int rate) {
  fvec v(n);
  for (std::size_t i = 0; i < n; ++i)
    v[i] = static_cast<float>(amplitude * std::sin(2 * M_PI * hz * static_cast<double>(i) / rate));
  return v;
}

// numpy's measurements of real audio from sample `skip` on.
struct toneFit {
  double amplitude;  // of the sinusoid at the frequency
  double snrDb;      // its power over the power of everything else (DC removed)
};

// One numpy run for several signals: signal k fitted at hzs[k].
inline std::vector<toneFit> fitTones(const std::vector<fvec>& signals, const std::vector<double>& hzs, int rate,
                                     std::size_t skip) {
  pythonOracle oracle;
  for (const auto& audio : signals) oracle.input(fvec(audio.begin() + static_cast<long>(skip), audio.end()));
  oracle.input(hzs);
  const auto r = oracle.run(
      "out = []\n"
      "for k, f in enumerate(load(" + std::to_string(signals.size()) + ")):\n"
      "    x = load(k); n = np.arange(len(x)); w = 2 * np.pi * f / " + std::to_string(rate) + "\n"
      "    A = np.column_stack([np.cos(w * n), np.sin(w * n), np.ones(len(x))])\n"
      "    c, *_ = np.linalg.lstsq(A, x, rcond=None)\n"
      "    tone = A[:, :2] @ c[:2]; rest = x - A @ c\n"
      "    out += [np.hypot(c[0], c[1]), 10 * np.log10(np.mean(tone**2) / max(np.mean(rest**2), 1e-30))]\n"
      "save(out)");
  std::vector<toneFit> fits;
  for (std::size_t k = 0; k < signals.size(); ++k) fits.push_back({r.at(2 * k), r.at(2 * k + 1)});
  return fits;
}

inline toneFit fitTone(const fvec& audio, double hz, int rate, std::size_t skip) {
  return fitTones({audio}, {hz}, rate, skip).at(0);
}

// numpy's levels in dB of complex tones, relative to amplitude 1: for each signal from sample
// `skip` on, the level at each of hzs (signed). A Kaiser window (beta 20) keeps one tone's
// leakage onto another far below what the modes are measured for.
inline std::vector<std::vector<double>> complexTonesDb(const std::vector<cvec>& signals, const std::vector<double>& hzs,
                                                       int rate, std::size_t skip) {
  pythonOracle oracle;
  for (const auto& iq : signals) oracle.input(cvec(iq.begin() + static_cast<long>(skip), iq.end()));
  oracle.input(hzs);
  const std::size_t k = signals.size();
  const auto flat = oracle.run(
      "out = []\n"
      "for s in range(" + std::to_string(k) + "):\n"
      "    z = loadc(s); n = np.arange(len(z)); w = np.kaiser(len(z), 20)\n"
      "    out += [20 * np.log10(abs(np.sum(w * z * np.exp(-2j * np.pi * f / " + std::to_string(rate) +
      " * n))) / np.sum(w) + 1e-300) for f in load(" + std::to_string(k) + ")]\n"
      "save(out)");
  std::vector<std::vector<double>> levels(k);
  for (std::size_t s = 0; s < k; ++s) levels[s].assign(flat.begin() + static_cast<long>(s * hzs.size()),
                                                       flat.begin() + static_cast<long>((s + 1) * hzs.size()));
  return levels;
}

inline std::vector<double> complexTonesDb(const cvec& iq, const std::vector<double>& hzs, int rate, std::size_t skip) {
  return complexTonesDb(std::vector<cvec>{iq}, hzs, rate, skip).at(0);
}

inline double complexToneDb(const cvec& iq, double hz, int rate, std::size_t skip) {
  return complexTonesDb(iq, {hz}, rate, skip).at(0);
}

// The left (even) or right (odd) samples of interleaved stereo.
inline fvec channelOf(const fvec& stereo, int which) {
  fvec out;
  for (std::size_t i = static_cast<std::size_t>(which); i < stereo.size(); i += 2) out.push_back(stereo[i]);
  return out;
}

}  // namespace vc::test
