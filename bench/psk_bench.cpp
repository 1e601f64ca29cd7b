// The PSK31 family's cost per second of 48 kHz audio. Receive: the spectrum scan and all 66
// detectors of the bank on ten minutes of PSK31 text (target: under 3 % of one core); one
// detector beside the same chain built from liquid-dsp (NCO mix, two 35-tap decimate-by-4
// stages, two 65-tap filters; target: no more than 1.5 times liquid's time); fldigi's process
// time for the same audio, for scale. Transmit: the modulator sending text (target: under
// 0.3 %). Counters: coreShare = seconds of one core per second of signal; liquidCoreShare and
// fldigiCoreShare the same for the yardsticks; ratioToLiquid = ours / liquid's.
#include <benchmark/benchmark.h>

#include <complex>  // before liquid.h: liquid's complex type is then std::complex

#include <liquid/liquid.h>
#include <sys/resource.h>
#include <time.h>
#include <unistd.h>

#include <array>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <string>
#include <vector>

#include "modes/psk/CPSKDet.h"
#include "modes/psk/PskModDemod.h"
#include "modes/psk/pskTables.h"
#include "runtime/startup.h"

namespace {

using vc::buff;
using vc::complexFloat;

constexpr double pi = 3.14159265358979323846;
constexpr std::size_t rate = 48000;
constexpr std::size_t block = 512;
constexpr int seconds = 600;

void startLibrary() {
  static const bool started = [] {
    vc::initLibrary("/tmp/vestacore_psk_bench.log", 1);
    return true;
  }();
  (void)started;
}

double threadCpuSeconds() {
  timespec ts{};
  clock_gettime(CLOCK_THREAD_CPUTIME_ID, &ts);
  return static_cast<double>(ts.tv_sec) + static_cast<double>(ts.tv_nsec) * 1e-9;
}

// One minute of PSK31 text at 1500 Hz, as our own transmitter sends it (48 kHz baseband).
const std::vector<complexFloat>& minuteOfText() {
  static const std::vector<complexFloat> minute = [] {
    startLibrary();
    vc::PskModDemod mode(nullptr);
    std::string text;
    while (text.size() < 2000) text += "cq cq de dl1abc the quick brown fox jumps over the lazy dog 0123456789 ";
    mode.QueueText(text, 0);
    std::vector<complexFloat> out;
    buff<complexFloat> mic(block, complexFloat(0.0f, 0.0f)), tx(block);
    while (out.size() < 60 * rate) {
      mode.modulate(mic, tx);
      out.insert(out.end(), tx.data, tx.data + block);
    }
    out.resize(60 * rate);
    return out;
  }();
  return minute;
}

// The same minute as the 8 kHz real samples a detector takes, scaled as the mode scales them.
std::vector<float> minuteAt8k() {
  const auto& minute = minuteOfText();
  std::vector<float> x;
  for (std::size_t i = 0; i < minute.size(); i += 6) x.push_back(minute[i].real() * 30000.0f);
  return x;
}

void BM_pskReceiveBank(benchmark::State& state) {
  const auto& minute = minuteOfText();
  startLibrary();
  vc::PskModDemod mode(nullptr);
  buff<complexFloat> in(block);
  // The whole receive runs on the calling thread (the mode has no channel and no executor here).
  double cpu = 0.0;
  for (auto _ : state) {
    const double t0 = threadCpuSeconds();
    for (int r = 0; r < seconds / 60; ++r)
      for (std::size_t at = 0; at + block <= minute.size(); at += block) {
        std::memcpy(in.data, minute.data() + at, block * sizeof(complexFloat));
        benchmark::DoNotOptimize(mode.demodulate(in).data);
      }
    cpu += threadCpuSeconds() - t0;
  }
  state.counters["coreShare"] = cpu / (static_cast<double>(state.iterations()) * seconds);
}
BENCHMARK(BM_pskReceiveBank)->Unit(benchmark::kMillisecond)->Iterations(3);

// liquid-dsp's version of one detector's filter chain, in single precision as liquid has it:
// NCO mix at 8 kHz, decimate by 4 twice through the 35-tap filter, the two 65-tap filters at 16
// samples a symbol.
struct liquidChain {
  nco_crcf nco;
  firdecim_crcf stage1, stage2;
  firfilt_crcf matchedA, matchedB;
  std::vector<liquid_float_complex> mixed, at2k, at500;
  liquidChain() {
    std::array<float, 35> d{};
    std::array<float, 65> a{}, b{};
    for (std::size_t k = 0; k < 18; ++k) d[k] = d[34 - k] = static_cast<float>(vc::pskDecimationHalf[k]);
    for (std::size_t k = 0; k < 33; ++k) {
      a[k] = a[64 - k] = static_cast<float>(vc::pskMatchedHalfA[k]);
      b[k] = b[64 - k] = static_cast<float>(vc::pskMatchedHalfB[k]);
    }
    nco = nco_crcf_create(LIQUID_NCO);
    nco_crcf_set_frequency(nco, static_cast<float>(2 * pi * 1500 / 8000));
    stage1 = firdecim_crcf_create(4, d.data(), 35);
    stage2 = firdecim_crcf_create(4, d.data(), 35);
    matchedA = firfilt_crcf_create(a.data(), 65);
    matchedB = firfilt_crcf_create(b.data(), 65);
  }
  ~liquidChain() {
    nco_crcf_destroy(nco);
    firdecim_crcf_destroy(stage1);
    firdecim_crcf_destroy(stage2);
    firfilt_crcf_destroy(matchedA);
    firfilt_crcf_destroy(matchedB);
  }
  float run(const float* x, std::size_t n) {
    mixed.resize(n);
    at2k.resize(n / 4);
    at500.resize(n / 16);
    for (std::size_t i = 0; i < n; ++i) {
      nco_crcf_mix_down(nco, liquid_float_complex{x[i], 0.0f}, &mixed[i]);
      nco_crcf_step(nco);
    }
    firdecim_crcf_execute_block(stage1, mixed.data(), static_cast<unsigned>(n / 4), at2k.data());
    firdecim_crcf_execute_block(stage2, at2k.data(), static_cast<unsigned>(n / 16), at500.data());
    float sum = 0.0f;
    for (const auto& s : at500) {
      liquid_float_complex ya{}, yb{};
      firfilt_crcf_push(matchedA, s);
      firfilt_crcf_execute(matchedA, &ya);
      firfilt_crcf_push(matchedB, s);
      firfilt_crcf_execute(matchedB, &yb);
      sum += std::abs(ya) + std::abs(yb);
    }
    return sum;
  }
};

// One PSK31 detector on the minute, ten times over; beside it liquid's chain on the same samples.
void BM_pskOneDetectorBesideLiquid(benchmark::State& state) {
  const std::vector<float> x = minuteAt8k();
  vc::CPSKDet det;
  det.setMode(0);
  det.buildDecodeTable(vc::varicodeTable());
  det.setFrequency(1500);
  det.reset();
  liquidChain liquid;
  char out[vc::CPSKDet::maxChars];
  double ours = 0.0, theirs = 0.0;
  for (auto _ : state) {
    double t0 = threadCpuSeconds();
    for (int r = 0; r < seconds / 60; ++r)
      for (std::size_t at = 0; at + block <= x.size(); at += block)
        benchmark::DoNotOptimize(det.process(x.data() + at, static_cast<int>(block), out));
    const double t1 = threadCpuSeconds();
    for (int r = 0; r < seconds / 60; ++r)
      for (std::size_t at = 0; at + block <= x.size(); at += block)
        benchmark::DoNotOptimize(liquid.run(x.data() + at, block));
    const double t2 = threadCpuSeconds();
    ours += t1 - t0;
    theirs += t2 - t1;
  }
  const double signal = static_cast<double>(state.iterations()) * seconds;
  state.counters["coreShare"] = ours / signal;
  state.counters["liquidCoreShare"] = theirs / signal;
  state.counters["ratioToLiquid"] = ours / theirs;
}
BENCHMARK(BM_pskOneDetectorBesideLiquid)->Unit(benchmark::kMillisecond)->Iterations(3);

// The source tree, from the build folder's cache: the benchmark sits in <build>/bench.
std::string sourceDir() {
  char exe[4096] = {};
  if (readlink("/proc/self/exe", exe, sizeof exe - 1) <= 0) return ".";
  std::string build(exe);
  for (int up = 0; up < 2; ++up) build = build.substr(0, build.rfind('/'));
  std::ifstream cache(build + "/CMakeCache.txt");
  const std::string key = "CMAKE_HOME_DIRECTORY:INTERNAL=";
  for (std::string line; std::getline(cache, line);)
    if (line.rfind(key, 0) == 0) return line.substr(key.size());
  return ".";
}

double childCpuSeconds() {
  rusage u{};
  getrusage(RUSAGE_CHILDREN, &u);
  return static_cast<double>(u.ru_utime.tv_sec + u.ru_stime.tv_sec) +
         static_cast<double>(u.ru_utime.tv_usec + u.ru_stime.tv_usec) / 1e6;
}

// fldigi decoding the same minute of PSK31 (played in real time through its private sound
// server), its whole process tree's time less that of a run on one second of silence, which
// is fldigi's start-up, idle waterfall and shut-down.
void BM_fldigiProcessTimeForScale(benchmark::State& state) {
  const auto& minute = minuteOfText();
  char pattern[] = "/tmp/vc_psk_bench_XXXXXX";
  const std::string dir = mkdtemp(pattern) ? pattern : "/tmp";
  auto writeWav = [&](const std::string& path, std::size_t n) {
    std::vector<int16_t> s(n);
    for (std::size_t i = 0; i < n; ++i) s[i] = static_cast<int16_t>(std::lround(minute[i % minute.size()].real() * 16000.0f));
    std::ofstream f(path, std::ios::binary);
    auto put = [&](uint32_t v, int bytes) { f.write(reinterpret_cast<const char*>(&v), bytes); };
    f.write("RIFF", 4);
    put(static_cast<uint32_t>(36 + 2 * n), 4);
    f.write("WAVEfmt ", 8);
    put(16, 4);
    put(1, 2);
    put(1, 2);
    put(static_cast<uint32_t>(rate), 4);
    put(static_cast<uint32_t>(2 * rate), 4);
    put(2, 2);
    put(16, 2);
    f.write("data", 4);
    put(static_cast<uint32_t>(2 * n), 4);
    f.write(reinterpret_cast<const char*>(s.data()), static_cast<std::streamsize>(2 * n));
  };
  auto fldigiRun = [&](const std::string& name, std::size_t n) {
    const std::string work = dir + "/" + name;
    std::system(("mkdir -p " + work).c_str());
    writeWav(work + "/in.wav", n);
    std::ofstream(work + "/jobs.txt") << "decode\tBPSK31\t1500\t" << work << "/in.wav\t" << work << "/out.txt\n";
    const double before = childCpuSeconds();
    const int rc = std::system(
        ("/usr/bin/python3 " + sourceDir() + "/tests/modes/fldigiPeer.py " + work + " >/dev/null 2>&1").c_str());
    return rc == 0 ? childCpuSeconds() - before : NAN;
  };
  double fldigi = 0.0;
  for (auto _ : state) fldigi = fldigiRun("long", minute.size()) - fldigiRun("short", rate);
  std::system(("rm -rf " + dir).c_str());
  state.counters["fldigiCoreShare"] = fldigi / 59.0;
}
BENCHMARK(BM_fldigiProcessTimeForScale)->Unit(benchmark::kMillisecond)->Iterations(1)->UseRealTime();

void BM_pskTransmit(benchmark::State& state) {
  startLibrary();
  vc::PskModDemod mode(nullptr);
  mode.QueueText(std::string(1000, 'e'), 0);
  buff<complexFloat> mic(block, complexFloat(0.0f, 0.0f)), out(block);
  for (auto _ : state) {
    for (std::size_t at = 0; at < static_cast<std::size_t>(seconds) * rate; at += block) {
      mode.modulate(mic, out);
      benchmark::DoNotOptimize(out.data);
    }
  }
  state.counters["coreShare"] = benchmark::Counter(static_cast<double>(state.iterations()) * seconds,
                                                   benchmark::Counter::kIsRate | benchmark::Counter::kInvert);
}
BENCHMARK(BM_pskTransmit)->Unit(benchmark::kMillisecond)->Iterations(3);

}  // namespace

BENCHMARK_MAIN();
