// ft8decode on a busy 15-s FT8 slot (25 signals) and a 7.5-s FT4 slot (12 signals), side by side
// with wsjtx's jt9 at its default depth on the same files, timed as whole processes (jt9 is a
// program, so its start-up is part of what a front end would pay); jt9_cpu_ms is the CPU time of
// those processes. The "decoded" counter is the
// number of sent messages each one found. The files are made at start-up from ft8sim's and
// ft4code's output, as the tests make theirs; jt9 runs once beforehand so that its FFTW wisdom
// file exists.
#include <benchmark/benchmark.h>

#include <dlfcn.h>
#include <sys/resource.h>

#include <algorithm>
#include <cstdlib>
#include <stdexcept>
#include <string>
#include <vector>

#include "modes/ft8Peers.h"

namespace {

namespace peers = vc::test::ft8;

struct slotFile {
  std::string path;
  std::vector<std::string> sentBits;
  int protocol;
  const char* jt9Flag;
};

std::string call(int i) {
  const char* letters = "ABCDEFGHIJKLMNOPQRSTUVWXYZ";
  return std::string(1, letters[i % 26]) + letters[(i * 7 + 3) % 26] + char('0' + i % 10) +
         letters[(i * 11 + 5) % 26] + letters[(i * 5 + 1) % 26] + letters[(i * 3 + 2) % 26];
}

std::string grid(int i) {
  const char* letters = "ABCDEFGHIJKLMNOPQR";
  return std::string(1, letters[i % 18]) + letters[(i * 5 + 2) % 18] + char('0' + i % 10) + char('0' + (i * 3) % 10);
}

class slots {
 public:
  slots() {
    std::vector<std::vector<float>> w8, w4;
    std::vector<double> a8, a4;
    for (int i = 0; i < 25; ++i) {
      const std::string text = call(2 * i) + " " + call(2 * i + 1) + " " + grid(i);
      ft8.sentBits.push_back(peers::ft8code(text).message);
      w8.push_back(peers::ft8simSignal(dir, text, 220.0 + 105.0 * i, -0.4 + 0.07 * (i % 20)));
      a8.push_back(peers::amplitudeFor(-18.0 + (i % 13)));
    }
    for (int i = 0; i < 12; ++i) {
      const std::string text = call(3 * i) + " " + call(3 * i + 2) + " " + grid(i + 7);
      const peers::encoding e = peers::ft4code(text);
      ft4.sentBits.push_back(e.message);
      w4.push_back(peers::ft4Signal(e.symbols, 300.0 + 210.0 * i, 6000 + 240 * (i % 9) - 960));
      a4.push_back(peers::amplitudeFor(-14.0 + (i % 9)));
    }
    ft8.path = dir.file("busy_ft8.wav");
    ft4.path = dir.file("ft4.wav");
    peers::writeWav(ft8.path, peers::mix(w8, a8, peers::noiseSigma, 8, 180000));
    peers::writeWav(ft4.path, peers::mix(w4, a4, peers::noiseSigma, 4, 90000));
    ft8.protocol = 8;
    ft8.jt9Flag = "-8";
    ft4.protocol = 4;
    ft4.jt9Flag = "-5";
    jt9Decoded8 = found(ft8, peers::jt9Decodes(dir, ft8.path, ft8.jt9Flag));
    jt9Decoded4 = found(ft4, peers::jt9Decodes(dir, ft4.path, ft4.jt9Flag));
  }

  static int found(const slotFile& f, const std::vector<std::string>& bits) {
    int n = 0;
    for (const auto& b : f.sentBits) n += std::count(bits.begin(), bits.end(), b) > 0;
    return n;
  }

  peers::tempDir dir;
  slotFile ft8, ft4;
  int jt9Decoded8 = 0, jt9Decoded4 = 0;
};

slots& files() {
  static slots s;
  return s;
}

using ft8decodeFn = int32_t(const char*, void*, void*, int32_t);

ft8decodeFn* ft8decode() {
  static void* lib = dlopen(VESTACORE_LIB, RTLD_NOW | RTLD_LOCAL);
  if (!lib) throw std::runtime_error(dlerror());
  return reinterpret_cast<ft8decodeFn*>(dlsym(lib, "ft8decode"));
}

void decodeSlot(benchmark::State& state, const slotFile& f) {
  ft8decodeFn* decode = ft8decode();
  std::vector<unsigned char> results(50 * 32);
  int n = 0;
  for (auto _ : state) {
    n = decode(f.path.c_str(), results.data(), nullptr, f.protocol);
    benchmark::DoNotOptimize(results.data());
  }
  std::vector<std::string> bits;
  for (int i = 0; i < n; ++i) {
    std::string b;
    for (int k = 0; k < 77; ++k) b += (results[32 * i + 12 + k / 8] >> (7 - k % 8)) & 1 ? '1' : '0';
    bits.push_back(b);
  }
  state.counters["decoded"] = slots::found(f, bits);
  state.counters["sent"] = static_cast<double>(f.sentBits.size());
}

double childCpuSeconds() {
  rusage r{};
  getrusage(RUSAGE_CHILDREN, &r);
  return static_cast<double>(r.ru_utime.tv_sec + r.ru_stime.tv_sec) +
         static_cast<double>(r.ru_utime.tv_usec + r.ru_stime.tv_usec) * 1e-6;
}

void jt9Slot(benchmark::State& state, const slotFile& f, int decoded) {
  const std::string command = "cd " + peers::quoted(files().dir.path()) + "/jt9 && jt9 " +
                              f.jt9Flag + " " + peers::quoted(f.path) + " >/dev/null 2>&1";
  const double before = childCpuSeconds();
  for (auto _ : state)
    if (std::system(command.c_str()) != 0) state.SkipWithError("jt9 failed");
  // The process's own CPU time, which a busy machine does not inflate as it does the wall time.
  state.counters["jt9_cpu_ms"] = benchmark::Counter(
      (childCpuSeconds() - before) * 1000.0 / static_cast<double>(state.iterations()));
  state.counters["decoded"] = decoded;
  state.counters["sent"] = static_cast<double>(f.sentBits.size());
}

void BM_ft8decodeBusyFt8Slot(benchmark::State& state) { decodeSlot(state, files().ft8); }
BENCHMARK(BM_ft8decodeBusyFt8Slot)->Unit(benchmark::kMillisecond);

void BM_jt9BusyFt8Slot(benchmark::State& state) { jt9Slot(state, files().ft8, files().jt9Decoded8); }
BENCHMARK(BM_jt9BusyFt8Slot)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(5);

void BM_ft8decodeFt4Slot(benchmark::State& state) { decodeSlot(state, files().ft4); }
BENCHMARK(BM_ft8decodeFt4Slot)->Unit(benchmark::kMillisecond);

void BM_jt9Ft4Slot(benchmark::State& state) { jt9Slot(state, files().ft4, files().jt9Decoded4); }
BENCHMARK(BM_jt9Ft4Slot)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(5);

}  // namespace

BENCHMARK_MAIN();
