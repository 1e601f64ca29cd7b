// Receive cost of the keyboard modes per second of 48 kHz audio on ten-minute signals, beside
// the CPU time the peers take for the same signal (minimodem for RTTY, multimon-ng for CW; each
// peer's start-up removed by subtracting its run on a one-second file), and the Hellschreiber
// transmitter's cost per second sent. Counters: coreShare = seconds of one core per second of
// signal; peerCoreShare the same for the peer.
#include <benchmark/benchmark.h>
#include <fcntl.h>
#include <sys/resource.h>
#include <unistd.h>

#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <string>
#include <vector>

#include "modes/cw/cwModDemod.h"
#include "modes/hell/hellschreiberModDemod.h"
#include "modes/rtty/RTTYModDemod.h"

namespace {

using vc::buff;
using vc::complexFloat;

constexpr double minutes = 10;
constexpr std::size_t rate = 48000;
constexpr std::size_t block = 512;

const std::string dir = [] {
  char pattern[] = "/tmp/vc_keyboard_bench_XXXXXX";
  return std::string(mkdtemp(pattern) ? pattern : "/tmp");
}();

double childCpuSeconds() {
  rusage u{};
  getrusage(RUSAGE_CHILDREN, &u);
  return static_cast<double>(u.ru_utime.tv_sec + u.ru_stime.tv_sec) +
         static_cast<double>(u.ru_utime.tv_usec + u.ru_stime.tv_usec) / 1e6;
}

// CPU seconds of one run of a shell command.
double cpuOf(const std::string& command) {
  const double before = childCpuSeconds();
  if (std::system(("cd " + dir + " && " + command + " > /dev/null 2>&1").c_str()) != 0) return NAN;
  return childCpuSeconds() - before;
}

std::vector<float> readFloats(const std::string& path) {
  std::ifstream f(path, std::ios::binary);
  std::string bytes((std::istreambuf_iterator<char>(f)), std::istreambuf_iterator<char>());
  std::vector<float> v(bytes.size() / 4);
  std::memcpy(v.data(), bytes.data(), v.size() * 4);
  return v;
}

void writeS16(const std::string& path, const std::vector<float>& samples, int repeats) {
  std::vector<int16_t> s(samples.size());
  for (std::size_t i = 0; i < s.size(); ++i) s[i] = static_cast<int16_t>(std::lround(samples[i] * 16000.0f));
  std::ofstream f(path, std::ios::binary);
  for (int r = 0; r < repeats; ++r) f.write(reinterpret_cast<const char*>(s.data()), static_cast<std::streamsize>(s.size() * 2));
}

// Runs one minute of IQ through demodulate ten times: ten minutes of signal.
template <class Mode>
void receive(benchmark::State& state, Mode& mode, const std::vector<complexFloat>& minute) {
  buff<complexFloat> in(block);
  for (auto _ : state) {
    for (int r = 0; r < static_cast<int>(minutes); ++r)
      for (std::size_t at = 0; at + block <= minute.size(); at += block) {
        std::memcpy(in.data, minute.data() + at, block * sizeof(complexFloat));
        benchmark::DoNotOptimize(mode.demodulate(in).data);
      }
  }
}

void report(benchmark::State& state, double peerCpu) {
  state.counters["coreShare"] = benchmark::Counter(static_cast<double>(state.iterations()) * minutes * 60,
                                                   benchmark::Counter::kIsRate | benchmark::Counter::kInvert);
  state.counters["peerCoreShare"] = peerCpu / (minutes * 60);
}

void BM_rttyReceive(benchmark::State& state) {
  // minimodem's RTTY: ten minutes of text (6.06 characters a second), and one second of it.
  std::string text;
  while (text.size() < 600 * 6) text += "CQ CQ DE VESTA 599 5NN THE QUICK BROWN FOX 1234567890\n";
  std::ofstream(dir + "/rtty.txt") << text;
  std::system(("cd " + dir + " && minimodem --tx rtty -M 2170 -S 2000 -R 48000 -f rtty.wav < rtty.txt && " +
               "sox rtty.wav -t raw -e floating-point -b 32 -c 1 rtty.raw trim 0 60 && sox rtty.wav short.wav trim 0 1")
                  .c_str());
  std::vector<complexFloat> minute;
  for (float s : readFloats(dir + "/rtty.raw")) minute.emplace_back(s, 0.0f);
  minute.resize(60 * rate, complexFloat(0.0f, 0.0f));
  const double peer = cpuOf("minimodem --rx rtty -M 2170 -S 2000 -q -f rtty.wav") -
                      cpuOf("minimodem --rx rtty -M 2170 -S 2000 -q -f short.wav");
  vc::RTTYModDemod mode(nullptr);
  mode.rxFreq.clientSet(2000);
  // The receiver prints what it decodes.
  std::fflush(stdout);
  const int saved = dup(1);
  const int null = open("/dev/null", O_WRONLY);
  dup2(null, 1);
  receive(state, mode, minute);
  std::fflush(stdout);
  dup2(saved, 1);
  close(null);
  close(saved);
  report(state, peer);
}
BENCHMARK(BM_rttyReceive)->Unit(benchmark::kMillisecond)->Iterations(3);

void BM_cwReceive(benchmark::State& state) {
  // Keying at 20 wpm on the channel's centre: one minute, ten times over for the peer as a
  // 650 Hz tone at 22050 Hz.
  std::vector<complexFloat> minute;
  {
    const double dot = 1.2 / 20 * rate;
    const char* paris = ".--. .- .-. .. ...";
    while (minute.size() < 60 * rate) {
      for (const char* c = paris; *c; ++c) {
        const std::size_t on = *c == '.' ? 1 : *c == '-' ? 3 : 0;
        const std::size_t off = *c == ' ' ? 2 : 1;
        minute.insert(minute.end(), static_cast<std::size_t>(on * dot), complexFloat(0.5f, 0.0f));
        minute.insert(minute.end(), static_cast<std::size_t>(off * dot), complexFloat(0.0f, 0.0f));
      }
      minute.insert(minute.end(), static_cast<std::size_t>(6 * dot), complexFloat(0.0f, 0.0f));
    }
    minute.resize(60 * rate);
  }
  std::vector<float> tone(minute.size());
  for (std::size_t i = 0; i < minute.size(); ++i)
    tone[i] = minute[i].real() * static_cast<float>(std::cos(2 * M_PI * 650 * static_cast<double>(i) / rate));
  writeS16(dir + "/cw48.raw", tone, static_cast<int>(minutes));
  std::system(("cd " + dir + " && sox -t raw -r 48000 -e signed -b 16 -c 1 cw48.raw -t raw -r 22050 cw.raw && " +
               "sox -t raw -r 22050 -e signed -b 16 -c 1 cw.raw -t raw short.raw trim 0 1")
                  .c_str());
  const double peer = cpuOf("multimon-ng -q -t raw -a MORSE_CW -d 60 -g 60 cw.raw") -
                      cpuOf("multimon-ng -q -t raw -a MORSE_CW -d 60 -g 60 short.raw");
  vc::cwModDemod mode(nullptr);
  receive(state, mode, minute);
  report(state, peer);
}
BENCHMARK(BM_cwReceive)->Unit(benchmark::kMillisecond)->Iterations(3);

void BM_hellschreiberTransmit(benchmark::State& state) {
  vc::hellschreiberModDemod mode(nullptr);
  buff<complexFloat> mic(block, complexFloat(0.0f, 0.0f)), out(block);
  const std::string text(4000, 'H');
  mode.QueueText(text, 0);
  for (auto _ : state) {
    for (std::size_t at = 0; at < static_cast<std::size_t>(minutes * 60) * rate; at += block) {
      mode.modulate(mic, out);
      benchmark::DoNotOptimize(out.data);
    }
  }
  report(state, 0.0);
}
BENCHMARK(BM_hellschreiberTransmit)->Unit(benchmark::kMillisecond)->Iterations(3);

}  // namespace

BENCHMARK_MAIN();
