// The SoapySDR radio's streaming thread, from the device's reads (stream reads into the thread's
// buffer, or direct buffers) to the chunks posted to a channel, against a plain loop that only
// converts the same samples into chunk memory (the floor). The real SoapySDR library runs the
// tests' device module, which hands out one block as fast as it is read; the thread is the
// bottleneck, so its time per sample is the run's time over the samples it delivered, and its
// processor time per sample is what the module sees the reading thread spend. The
// allocation count is over the same run, per chunk posted.
#include <benchmark/benchmark.h>
#include <dlfcn.h>
#include <stdlib.h>

#include <chrono>
#include <cmath>
#include <cstdint>
#include <filesystem>
#include <fstream>
#include <future>
#include <string>
#include <utility>
#include <thread>
#include <vector>

#include "radios/soapy/SoapyRadio.h"
#include "runtime/startup.h"

#include "allocationCounter.h"
#include "onExecutor.h"

namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

constexpr std::size_t mtu = 16384;

struct streamCase {
  const char* label;
  const char* format;
  int32_t rate;
  bool direct;
};
const streamCase cases[] = {
    {"cs16_2400k_stream", "CS16", 2400000, false},
    {"cs16_2400k_direct", "CS16", 2400000, true},
    {"cf32_10M_stream", "CF32", 10000000, false},
    {"cf32_10M_direct", "CF32", 10000000, true},
};

// The module's folder and device list, set up once for the process.
const std::string& deviceFolder() {
  static const std::string folder = [] {
    std::string pattern = (fs::temp_directory_path() / "vesta_soapy_bench_XXXXXX").string();
    if (!mkdtemp(pattern.data())) std::abort();
    fs::create_directory(pattern + "/root");
    fs::create_directory(pattern + "/modules");
    fs::copy_file(VESTA_SOAPY_TEST_MODULE, pattern + "/modules/libvestaBench.so");
    std::ofstream d(pattern + "/devices.txt");
    for (const auto& c : cases)
      d << "libvestaBench.so\tvestabench\tlabel=" << c.label << "\tserial=1\trates=" << c.rate
        << "\tranges=\tgainRange=0:40\tformat=" << c.format << "\tfullScale=" << (c.format[1] == 'S' ? 2048 : 1)
        << "\tmtu=" << mtu << "\tdirect=" << (c.direct ? 4 : 0) << "\ttone=12500:0.5\tpace=0\trepeat=1\n";
    setenv("SOAPY_SDR_ROOT", (pattern + "/root").c_str(), 1);
    setenv("SOAPY_SDR_PLUGIN_PATH", (pattern + "/modules").c_str(), 1);
    setenv("VESTA_SOAPY_TEST_DEVICES", (pattern + "/devices.txt").c_str(), 1);
    vc::initLibrary("/tmp/vestacore_soapy_bench.log", 0);
    return pattern;
  }();
  return folder;
}

void* fromModule(const char* name) {
  void* module = dlopen((deviceFolder() + "/modules/libvestaBench.so").c_str(), RTLD_NOW | RTLD_NOLOAD);
  return module ? dlsym(module, name) : nullptr;
}
unsigned long long produced() {
  static auto* f = reinterpret_cast<unsigned long long (*)()>(fromModule("vestaSoapyTestProduced"));
  return f ? f() : 0;
}
// (processor time of the streaming thread in ns, samples it had delivered then)
std::pair<long long, unsigned long long> readerCpu() {
  static auto* f = reinterpret_cast<void (*)(long long*, unsigned long long*)>(fromModule("vestaSoapyTestReaderCpu"));
  std::pair<long long, unsigned long long> r{0, 0};
  if (f) f(&r.first, &r.second);
  return r;
}

void BM_soapyStream(benchmark::State& state) {
  const streamCase& c = cases[state.range(0)];
  state.SetLabel(c.label);
  deviceFolder();
  auto radio = std::make_shared<vc::SoapyRadio>(vc::globalSyncTask());
  onExecutor(*radio, [&] {
    radio->agc.clientSet(false);
    radio->driver.clientSet("vestabench");
    radio->label.clientSet(c.label);
    radio->start();
  });
  const unsigned long long first = produced();
  const auto deadline = std::chrono::steady_clock::now() + 10s;
  while (produced() == first && std::chrono::steady_clock::now() < deadline) std::this_thread::sleep_for(1ms);
  if (produced() == first) {
    onExecutor(*radio, [&] { radio->stop(); });
    state.SkipWithError("the device did not stream");
    return;
  }
  // Past the start: the stream runs at its steady pace.
  std::this_thread::sleep_for(200ms);
  const unsigned long long startSamples = produced();
  const auto startCpu = readerCpu();
  const long startAllocations = allocations.load();
  const auto t0 = std::chrono::steady_clock::now();
  for (auto _ : state) std::this_thread::sleep_for(100ms);
  const double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
  const auto samples = static_cast<double>(produced() - startSamples);
  const auto endCpu = readerCpu();
  const auto cpuNs = static_cast<double>(endCpu.first - startCpu.first);
  const auto cpuSamples = static_cast<double>(endCpu.second - startCpu.second);
  const long allocated = allocations.load() - startAllocations;
  onExecutor(*radio, [&] { radio->stop(); });
  const double chunks = samples / static_cast<double>(vc::chunkSizeFor(c.rate));
  state.counters["ns_per_sample"] = samples > 0 ? seconds * 1e9 / samples : 0.0;
  // The streaming thread's own processor time: what the machine's other load does not inflate.
  state.counters["cpu_ns_per_sample"] = cpuSamples > 0 ? cpuNs / cpuSamples : 0.0;
  state.counters["Msamples_per_s"] = samples / seconds / 1e6;
  state.counters["allocations_per_chunk"] = chunks > 0 ? static_cast<double>(allocated) / chunks : 0.0;
}
BENCHMARK(BM_soapyStream)->DenseRange(0, 3)->Iterations(20)->UseRealTime()->Unit(benchmark::kMillisecond);

// The floor: the same blocks converted into chunk memory by a plain loop, nothing else.
template <class Sample>
void floorLoop(benchmark::State& state, float fullScale) {
  const int32_t rate = static_cast<int32_t>(state.range(0));
  std::vector<Sample> block(2 * mtu);
  for (std::size_t i = 0; i < mtu; ++i) {
    block[2 * i] = static_cast<Sample>(0.5f * fullScale * std::cos(0.3f * static_cast<float>(i)));
    block[2 * i + 1] = static_cast<Sample>(0.5f * fullScale * std::sin(0.3f * static_cast<float>(i)));
  }
  std::vector<float> chunk(2 * static_cast<std::size_t>(vc::chunkSizeFor(rate)));
  const float scale = 1e-3f;
  std::size_t at = 0;
  for (auto _ : state) {
    for (std::size_t i = 0; i < mtu; ++i) {
      chunk[at + 2 * i] = static_cast<float>(block[2 * i]) * scale;
      chunk[at + 2 * i + 1] = static_cast<float>(block[2 * i + 1]) * scale;
    }
    at = (at + 2 * mtu) % chunk.size();
    benchmark::ClobberMemory();
  }
  const auto samples = static_cast<double>(state.iterations()) * static_cast<double>(mtu);
  state.SetItemsProcessed(static_cast<int64_t>(samples));
  state.counters["ns_per_sample"] =
      benchmark::Counter(samples, benchmark::Counter::kIsRate | benchmark::Counter::kInvert);
}
void BM_floorCS16(benchmark::State& state) { floorLoop<int16_t>(state, 2048.0f); }

// The thread's conversion alone (with its peak), over the floor's blocks and chunk.
template <class Sample, class Convert>
void conversion(benchmark::State& state, float fullScale, Convert convert) {
  const int32_t rate = static_cast<int32_t>(state.range(0));
  std::vector<Sample> block(2 * mtu);
  for (std::size_t i = 0; i < mtu; ++i) {
    block[2 * i] = static_cast<Sample>(0.5f * fullScale * std::cos(0.3f * static_cast<float>(i)));
    block[2 * i + 1] = static_cast<Sample>(0.5f * fullScale * std::sin(0.3f * static_cast<float>(i)));
  }
  std::vector<vc::complexFloat> chunk(static_cast<std::size_t>(vc::chunkSizeFor(rate)));
  std::size_t at = 0;
  float peak = 0;
  for (auto _ : state) {
    peak = std::max(peak, convert(block.data(), chunk.data() + at, mtu, 1e-3f));
    at = (at + mtu) % chunk.size();
    benchmark::ClobberMemory();
  }
  benchmark::DoNotOptimize(peak);
  const auto samples = static_cast<double>(state.iterations()) * static_cast<double>(mtu);
  state.SetItemsProcessed(static_cast<int64_t>(samples));
  state.counters["ns_per_sample"] =
      benchmark::Counter(samples, benchmark::Counter::kIsRate | benchmark::Counter::kInvert);
}
void BM_convertCS16(benchmark::State& state) { conversion<int16_t>(state, 2048.0f, vc::soapyConvertCS16); }
void BM_convertCF32(benchmark::State& state) { conversion<float>(state, 1.0f, vc::soapyConvertCF32); }
BENCHMARK(BM_convertCS16)->Arg(2400000);
BENCHMARK(BM_convertCF32)->Arg(10000000);
void BM_floorCF32(benchmark::State& state) { floorLoop<float>(state, 1.0f); }
BENCHMARK(BM_floorCS16)->Arg(2400000);
BENCHMARK(BM_floorCF32)->Arg(10000000);

}  // namespace

BENCHMARK_MAIN();
