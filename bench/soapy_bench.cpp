// The SoapySDR radio's streaming thread, from the device's reads (stream reads into the thread's
// buffer, or direct buffers) to the chunks posted to a channel, against a plain loop that only
// converts the same samples into chunk memory (the floor). The real SoapySDR library runs the
// tests' device module, which hands out one block as fast as it is read, so the thread never
// waits. Costs are processor time of one thread per sample: the streaming thread's as the module
// sees it, the device's own reads measured alone on this thread (the stream read's copy into the
// thread's buffer is the device's), and the floor's, run on this thread while the radio streams.
// The allocation count is over the streaming run, per chunk.
#include <benchmark/benchmark.h>
#include <dlfcn.h>
#include <stdlib.h>
#include <time.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdint>
#include <filesystem>
#include <fstream>
#include <functional>
#include <memory>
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

double threadCpuNs() {
  timespec t{};
  clock_gettime(CLOCK_THREAD_CPUTIME_ID, &t);
  return static_cast<double>(t.tv_sec) * 1e9 + static_cast<double>(t.tv_nsec);
}

// A block of mtu samples of a tone at half of full scale, in the native layout.
template <class Sample>
std::vector<Sample> toneBlock(float fullScale) {
  std::vector<Sample> block(2 * mtu);
  for (std::size_t i = 0; i < mtu; ++i) {
    block[2 * i] = static_cast<Sample>(0.5f * fullScale * std::cos(0.3f * static_cast<float>(i)));
    block[2 * i + 1] = static_cast<Sample>(0.5f * fullScale * std::sin(0.3f * static_cast<float>(i)));
  }
  return block;
}

// The floor: one block converted again and again into chunk memory by a plain loop, nothing else.
template <class Sample>
struct floorLoop {
  std::vector<Sample> block;
  std::vector<float> chunk;
  std::size_t at = 0;

  floorLoop(int32_t rate, float fullScale)
      : block(toneBlock<Sample>(fullScale)), chunk(2 * static_cast<std::size_t>(vc::chunkSizeFor(rate))) {}
  void once() {
    const float scale = 1e-3f;
    for (std::size_t i = 0; i < mtu; ++i) {
      chunk[at + 2 * i] = static_cast<float>(block[2 * i]) * scale;
      chunk[at + 2 * i + 1] = static_cast<float>(block[2 * i + 1]) * scale;
    }
    at = (at + 2 * mtu) % chunk.size();
    benchmark::ClobberMemory();
  }
};

// Reorders v.
double median(std::vector<double>& v) {
  if (v.empty()) return 0.0;
  std::nth_element(v.begin(), v.begin() + static_cast<std::ptrdiff_t>(v.size() / 2), v.end());
  return v[v.size() / 2];
}

// Processor time per sample of one batch of the floor on this thread.
std::function<double()> floorBatches(const streamCase& c) {
  auto batch = [](auto loop) {
    return [loop = std::make_shared<decltype(loop)>(std::move(loop))] {
      constexpr int blocks = 200;
      const double t0 = threadCpuNs();
      for (int i = 0; i < blocks; ++i) loop->once();
      return (threadCpuNs() - t0) / (static_cast<double>(blocks) * mtu);
    };
  };
  if (c.format[1] == 'S') return batch(floorLoop<int16_t>(c.rate, 2048.0f));
  return batch(floorLoop<float>(c.rate, 1.0f));
}

// Processor time per sample of the device's own reads, on this thread: the same device, read the
// same way as the streaming thread reads it, with nothing done to the samples. Negative when the
// device cannot be opened.
double deviceNsPerSample(const streamCase& c) {
  static vc::SoapyApi api;
  if (!api.load()) return -1;
  SoapySDRKwargs args = api.SoapySDRKwargs_fromString((std::string("driver=vestabench,label=") + c.label).c_str());
  SoapySDRDevice* device = api.SoapySDRDevice_make(&args);
  api.SoapySDRKwargs_clear(&args);
  if (!device) return -1;
  const size_t channel = 0;
  SoapySDRKwargs noArgs{};
  SoapySDRStream* stream = api.setupStream(device, SOAPY_SDR_RX, c.format, &channel, 1, &noArgs);
  double ns = -1;
  if (stream && api.SoapySDRDevice_activateStream(device, stream, 0, 0, 0) == 0) {
    std::vector<vc::complexFloat> buffer(2 * mtu);
    std::vector<double> batches;
    for (int b = 0; b < 10; ++b) {
      constexpr int reads = 2000;
      long long samples = 0;
      const double t0 = threadCpuNs();
      for (int i = 0; i < reads; ++i) {
        int flags = 0;
        long long timeNs = 0;
        if (c.direct) {
          std::size_t handle = 0;
          const void* buffs[1] = {nullptr};
          const int got =
              api.SoapySDRDevice_acquireReadBuffer(device, stream, &handle, buffs, &flags, &timeNs, 100000);
          if (got > 0) {
            samples += got;
            api.SoapySDRDevice_releaseReadBuffer(device, stream, handle);
          }
        } else {
          void* buffs[1] = {buffer.data()};
          const int got = api.SoapySDRDevice_readStream(device, stream, buffs, mtu, &flags, &timeNs, 100000);
          if (got > 0) samples += got;
          benchmark::ClobberMemory();
        }
      }
      if (b > 0 && samples > 0) batches.push_back((threadCpuNs() - t0) / static_cast<double>(samples));
    }
    if (!batches.empty()) ns = median(batches);
    api.SoapySDRDevice_deactivateStream(device, stream, 0, 0);
  }
  if (stream) api.SoapySDRDevice_closeStream(device, stream);
  api.SoapySDRDevice_unmake(device);
  return ns;
}

// Arguments: the case, and whether a channel listens. Without one the chunks are filled and
// replaced but posted to nobody: the thread's own part up to the hand-over. With one, the whole.
// Processor times are of the streaming thread alone, which the machine's other load does not
// inflate; own_ns_per_sample is that time less the device's own reads, which is what the thread
// adds to the samples the device hands it, and own_over_floor compares it with the floor
// measured in the same benchmark.
void BM_soapyStream(benchmark::State& state) {
  const streamCase& c = cases[state.range(0)];
  const bool listening = state.range(1) != 0;
  state.SetLabel(std::string(c.label) + (listening ? "_posted" : "_filled"));
  deviceFolder();
  auto radio = std::make_shared<vc::SoapyRadio>(vc::globalSyncTask());
  onExecutor(*radio, [&] {
    radio->agc.clientSet(false);
    radio->driver.clientSet("vestabench");
    radio->label.clientSet(c.label);
    radio->start();
    if (!listening)
      for (auto channels = radio->channels(); const auto& ch : channels) radio->removeVtrx(ch.get());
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
  // Each 100 ms window: the thread's processor time per sample, and the floor's, which this
  // thread runs meanwhile, so that both see the same state of the machine. Made beforehand: the
  // allocations counted are the streaming's alone.
  const auto floorBatch = floorBatches(c);
  std::vector<double> threadWindows, floorWindows, batches;
  threadWindows.reserve(static_cast<std::size_t>(state.max_iterations));
  floorWindows.reserve(static_cast<std::size_t>(state.max_iterations));
  batches.reserve(100000);
  auto cpu = readerCpu();
  const unsigned long long startSamples = produced();
  const long startAllocations = allocations.load();
  const auto t0 = std::chrono::steady_clock::now();
  for (auto _ : state) {
    const auto end = std::chrono::steady_clock::now() + 100ms;
    batches.clear();
    while (std::chrono::steady_clock::now() < end) batches.push_back(floorBatch());
    const auto now = readerCpu();
    if (now.second > cpu.second) {
      threadWindows.push_back(static_cast<double>(now.first - cpu.first) / static_cast<double>(now.second - cpu.second));
      floorWindows.push_back(median(batches));
    }
    cpu = now;
  }
  const double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
  const auto samples = static_cast<double>(produced() - startSamples);
  const long allocated = allocations.load() - startAllocations;
  onExecutor(*radio, [&] { radio->stop(); });
  const double chunks = samples / static_cast<double>(vc::chunkSizeFor(c.rate));
  const double device = deviceNsPerSample(c);
  std::vector<double> ratios;
  for (std::size_t w = 0; w < threadWindows.size(); ++w) ratios.push_back((threadWindows[w] - device) / floorWindows[w]);
  const double cpuPerSample = median(threadWindows);
  state.counters["ns_per_sample"] = samples > 0 ? seconds * 1e9 / samples : 0.0;
  state.counters["cpu_ns_per_sample"] = cpuPerSample;
  state.counters["device_ns_per_sample"] = device;
  state.counters["own_ns_per_sample"] = cpuPerSample - device;
  state.counters["floor_ns_per_sample"] = median(floorWindows);
  state.counters["own_over_floor"] = median(ratios);
  state.counters["Msamples_per_s"] = samples / seconds / 1e6;
  state.counters["allocations_per_chunk"] = chunks > 0 ? static_cast<double>(allocated) / chunks : 0.0;
}
BENCHMARK(BM_soapyStream)
    ->ArgsProduct({{0, 1, 2, 3}, {0, 1}})
    ->Iterations(20)
    ->UseRealTime()
    ->Unit(benchmark::kMillisecond);

// The thread's conversion alone (with its peak), over the floor's block and chunk.
template <class Sample, class Convert>
void conversion(benchmark::State& state, float fullScale, Convert convert) {
  const int32_t rate = static_cast<int32_t>(state.range(0));
  const std::vector<Sample> block = toneBlock<Sample>(fullScale);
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

template <class Sample>
void floorBench(benchmark::State& state, float fullScale) {
  floorLoop<Sample> loop(static_cast<int32_t>(state.range(0)), fullScale);
  for (auto _ : state) loop.once();
  const auto samples = static_cast<double>(state.iterations()) * static_cast<double>(mtu);
  state.SetItemsProcessed(static_cast<int64_t>(samples));
  state.counters["ns_per_sample"] =
      benchmark::Counter(samples, benchmark::Counter::kIsRate | benchmark::Counter::kInvert);
}
void BM_floorCS16(benchmark::State& state) { floorBench<int16_t>(state, 2048.0f); }
void BM_floorCF32(benchmark::State& state) { floorBench<float>(state, 1.0f); }
BENCHMARK(BM_floorCS16)->Arg(2400000);
BENCHMARK(BM_floorCF32)->Arg(10000000);

}  // namespace

BENCHMARK_MAIN();
