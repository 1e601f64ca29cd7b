// Radio::processRxChunk distributing a 1.536 MS/s stream, delivered in blocks of 4096 samples, to
// eight channels, beside a plain loop that only writes the same samples (the floor). One
// iteration is one chunk (16384 samples at this rate, four blocks). The channels are not started,
// so each channel task only takes its chunk and lets it go: what is measured is the distribution.
//
// The producer's cost is what the streaming thread pays per chunk while workers run the tasks
// beside it; the end-to-end figures are the time until all eight tasks of a chunk have run, once
// with the workers still looking for work from the chunk before and once from asleep.
//
// At the real pace, every thread counted: the same radio with its eight channels demodulating SSB,
// fed one block every 4096 samples' time, with the process's processor time (all threads: the
// feeding thread, the workers, whatever else runs) per chunk, beside eight stand-alone channels
// doing the same processing on the benchmark's own thread, in alternating stretches of the same run.
#include <benchmark/benchmark.h>

#include <sys/resource.h>
#include <time.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdlib>
#include <future>
#include <new>
#include <thread>
#include <utility>
#include <vector>

#include <random>

#include "chain/Radio.h"
#include "chain/fakeAudioBackend.h"
#include "chain/ssbModDemod.h"
#include "chain/vtrx.h"
#include "runtime/clientUpdates.h"
#include "runtime/startup.h"
#include "runtime/vothreadPool.h"

#include "allocationCounter.h"
#include "onExecutor.h"

// The pool's queue takes its blocks with malloc, past operator new, so malloc itself is counted
// (operator new's own calls included). The sanitizers own malloc; there only operator new counts.
#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
static long heapAllocations() { return allocations.load(); }
#else
extern "C" void* __libc_malloc(std::size_t n) noexcept;
static std::atomic<long> mallocs{0};
extern "C" void* malloc(std::size_t n) noexcept {
  mallocs.fetch_add(1, std::memory_order_relaxed);
  return __libc_malloc(n);
}
static long heapAllocations() { return mallocs.load(); }
#endif

namespace {

constexpr int32_t rate = 1536000;
constexpr std::size_t block = 4096;
constexpr int channelCount = 8;
const std::size_t chunkLength = static_cast<std::size_t>(vc::chunkSizeFor(rate));
const std::size_t blocksPerChunk = chunkLength / block;

void ensureInit() {
  static bool done = [] {
    vc::initLibrary("/tmp/vestacore_radio_bench.log", 0);
    return true;
  }();
  (void)done;
}

class benchRadio : public vc::Radio {
 public:
  benchRadio(const std::shared_ptr<vc::syncTask>& creator, vc::AudioProvider* audio) : Radio(creator, audio) {
    vc::receiverRecord r;
    r.chunk = vc::buff<vc::complexFloat>(chunkLength);
    r.frequency = 7100000;
    r.sampleRate = rate;
    appendReceiver(std::move(r));
  }
};

std::vector<vc::complexFloat> source() {
  std::vector<vc::complexFloat> s(block);
  for (std::size_t i = 0; i < block; ++i) s[i] = vc::complexFloat(static_cast<float>(i % 97) / 97.0f, 0.5f);
  return s;
}

// The one loop both measurements write samples with, kept out of line so that both run the same
// code whatever the compiler makes of each caller.
[[gnu::noinline]] void writeSamples(const vc::complexFloat* src, vc::complexFloat* destination, uint64_t n) {
  for (uint64_t i = 0; i < n; ++i) destination[i] = src[i];
}

void countChunks(benchmark::State& state) {
  state.SetItemsProcessed(state.iterations() * static_cast<int64_t>(chunkLength));
  state.counters["chunks_per_s"] = benchmark::Counter(static_cast<double>(state.iterations()), benchmark::Counter::kIsRate);
}

void BM_floorWriteSamples(benchmark::State& state) {
  const auto src = source();
  vc::buff<vc::complexFloat> chunk(chunkLength);
  for (auto _ : state) {
    for (std::size_t b = 0; b < blocksPerChunk; ++b) writeSamples(src.data(), chunk.data + b * block, block);
    benchmark::ClobberMemory();
  }
  countChunks(state);
}
BENCHMARK(BM_floorWriteSamples)->UseRealTime();

// A radio with eight channels on its one receiver, fed through processRxChunk.
class eightChannels {
 public:
  eightChannels() {
    ensureInit();
    static vc::test::fakeAudioBackend backend;
    static vc::AudioProvider provider(backend);
    provider.enumerate();
    radio_ = std::make_shared<benchRadio>(vc::globalSyncTask(), &provider);
    onExecutor(*radio_, [&] {
      for (int c = 0; c < channelCount; ++c) channels_.push_back(radio_->addVtrx(7100000 + 1000 * c, 0, 0));
    });
    // Warm the pool's size classes and the queues up.
    for (int i = 0; i < 64; ++i) {
      chunk();
      drained();
    }
  }
  ~eightChannels() {
    for (auto& c : channels_) onExecutor(*radio_, [&] { radio_->removeVtrx(c.get()); });
  }

  void chunk() {
    for (std::size_t b = 0; b < blocksPerChunk; ++b)
      radio_->processRxChunk(
          [&](vc::complexFloat* destination, uint64_t n) { writeSamples(src_.data(), destination, n); },
          block, 0);
  }
  // Every task posted so far has run.
  void drained() const {
    for (auto& c : channels_)
      while (!c->executor()->idle()) {}
  }

 private:
  const std::vector<vc::complexFloat> src_ = source();
  std::shared_ptr<benchRadio> radio_;
  std::vector<std::shared_ptr<vc::vtrx>> channels_;
};

void BM_processRxChunkToEightChannels(benchmark::State& state) {
  eightChannels radio;
  const long before = heapAllocations();
  int64_t chunks = 0;
  for (auto _ : state) {
    radio.chunk();
    // The channels' queues hold 1024 tasks; the wait for the workers to catch up is not timed.
    if (++chunks % 64 == 0) {
      state.PauseTiming();
      radio.drained();
      state.ResumeTiming();
    }
  }
  radio.drained();
  countChunks(state);
  state.counters["allocs_per_chunk"] = static_cast<double>(heapAllocations() - before) / static_cast<double>(chunks);
}
BENCHMARK(BM_processRxChunkToEightChannels)->UseRealTime();

// One floor chunk, then `work`, each timed on its own, chunk for chunk: load from other processes
// then falls on both alike, where two benchmarks run one after the other can see the machine at
// different speeds. `pause` runs untimed after every 64th chunk. Returns the mean nanoseconds per
// chunk of the floor and of the work.
template <class Work, class Pause>
std::pair<double, double> besideFloor(benchmark::State& state, Work work, Pause pause) {
  const auto src = source();
  vc::buff<vc::complexFloat> floorChunk(chunkLength);
  using clock = std::chrono::steady_clock;
  clock::duration floor{}, measured{};
  int64_t chunks = 0;
  for (auto _ : state) {
    const auto t0 = clock::now();
    for (std::size_t b = 0; b < blocksPerChunk; ++b) writeSamples(src.data(), floorChunk.data + b * block, block);
    benchmark::ClobberMemory();
    const auto t1 = clock::now();
    work();
    const auto t2 = clock::now();
    floor += t1 - t0;
    measured += t2 - t1;
    if (++chunks % 64 == 0) {
      state.PauseTiming();
      pause();
      state.ResumeTiming();
    }
  }
  const auto perChunk = [&](clock::duration d) {
    return std::chrono::duration<double, std::nano>(d).count() / static_cast<double>(std::max<int64_t>(chunks, 1));
  };
  return {perChunk(floor), perChunk(measured)};
}

// The floor and the distribution side by side.
void BM_distributionOverFloor(benchmark::State& state) {
  eightChannels radio;
  const auto [f, d] = besideFloor(state, [&] { radio.chunk(); }, [&] { radio.drained(); });
  radio.drained();
  state.counters["floor_ns_per_chunk"] = f;
  state.counters["distribution_ns_per_chunk"] = d;
  state.counters["overhead_percent"] = 100.0 * (d - f) / f;
}
BENCHMARK(BM_distributionOverFloor)->UseRealTime();

void BM_chunkRunByAllEightChannels(benchmark::State& state) {
  eightChannels radio;
  for (auto _ : state) {
    radio.chunk();
    radio.drained();
  }
  countChunks(state);
}
BENCHMARK(BM_chunkRunByAllEightChannels)->UseRealTime();

void BM_chunkRunByAllEightChannelsFromAsleep(benchmark::State& state) {
  eightChannels radio;
  for (auto _ : state) {
    state.PauseTiming();
    std::this_thread::sleep_for(20 * vc::vothreadPool::spinTime);  // the workers go to sleep
    state.ResumeTiming();
    radio.chunk();
    radio.drained();
  }
  countChunks(state);
}
BENCHMARK(BM_chunkRunByAllEightChannelsFromAsleep)->UseRealTime()->Iterations(2000);

// What any hand-over to eight executors costs at the least on this machine, whatever the queue:
// each executor's flag is a line its worker writes after every step (it clears it), so the
// producer's read-modify-write of it must fetch the line from that worker's core. Eight threads
// stand in for the workers, each clearing its flag once the producer has set it; the producer
// sets the eight flags once per chunk, after writing the chunk's samples. Reported beside the
// floor's samples written in the same loop.
void BM_handOverLowerBound(benchmark::State& state) {
  struct alignas(64) flag {
    std::atomic<int32_t> v{0};
  };
  std::vector<flag> flags(channelCount);
  std::atomic<bool> stop{false};
  std::vector<std::thread> workers;
  for (int c = 0; c < channelCount; ++c)
    workers.emplace_back([&, c] {
      auto& f = flags[static_cast<std::size_t>(c)].v;
      while (!stop.load(std::memory_order_relaxed))
        if (f.load(std::memory_order_acquire) == 1) f.store(0, std::memory_order_release);
    });
  const auto [f, h] = besideFloor(
      state, [&] { for (auto& x : flags) benchmark::DoNotOptimize(x.v.exchange(1, std::memory_order_seq_cst)); }, [] {});
  stop.store(true);
  for (auto& w : workers) w.join();
  state.counters["floor_ns_per_chunk"] = f;
  state.counters["handover_ns_per_chunk"] = h;
  state.counters["percent_of_floor"] = 100.0 * h / f;
}
BENCHMARK(BM_handOverLowerBound)->UseRealTime();

// Processor seconds of the whole process, every thread, and of the calling thread.
double processCpuSeconds() {
  rusage u{};
  getrusage(RUSAGE_SELF, &u);
  return static_cast<double>(u.ru_utime.tv_sec + u.ru_stime.tv_sec) +
         static_cast<double>(u.ru_utime.tv_usec + u.ru_stime.tv_usec) * 1e-6;
}
double callingThreadCpuSeconds() {
  timespec ts{};
  clock_gettime(CLOCK_THREAD_CPUTIME_ID, &ts);
  return static_cast<double>(ts.tv_sec) + static_cast<double>(ts.tv_nsec) * 1e-9;
}

vc::AudioProvider& speakerProvider() {
  static vc::test::fakeAudioBackend backend = [] {
    vc::test::fakeAudioBackend b;
    b.devices = {{"speaker", 0, 2}};
    b.defaultOutput = 0;
    return b;
  }();
  static vc::AudioProvider provider(backend);
  static const bool listed = [] {
    provider.enumerate();
    return true;
  }();
  (void)listed;
  return provider;
}

// A started channel demodulating SSB (300-2700 Hz) 1 kHz apart from the next, spectrum off.
void startSsb(vc::vtrx& channel, int c) {
  channel.setModulation(std::make_shared<vc::ssbModDemod>(vc::globalSyncTask()));
  channel.setRxFilter(300, 2700);
  channel.start();
  channel.vfo.set(7100000 + 1000 * c + 500, false);
}

// Eight SSB channels on one radio at 1.536 MS/s and the same eight channels stand-alone, both fed
// at the real pace, one chunk every 10.67 ms, in alternating stretches of 32 chunks. The radio
// takes each chunk through processRxChunk in blocks of 4096 samples and its channel tasks run on
// the pool: counted is the process's processor time, every thread (the feeding thread with the
// front end's drains, the workers with their wake-ups, anything else). The stand-alone channels
// process the same chunk one after the other on this thread: counted is this thread's processor
// time over those calls alone. One iteration is one chunk of each.
void BM_eightSsbChannelsAtRealPace(benchmark::State& state) {
  ensureInit();
  auto& provider = speakerProvider();
  auto radio = std::make_shared<benchRadio>(vc::globalSyncTask(), &provider);
  std::vector<std::shared_ptr<vc::vtrx>> onRadio, alone;
  onExecutor(*radio, [&] {
    for (int c = 0; c < channelCount; ++c) onRadio.push_back(radio->addVtrx(7100000 + 1000 * c, 0, 0));
  });
  for (int c = 0; c < channelCount; ++c) onExecutor(*onRadio[c], [&] { startSsb(*onRadio[c], c); });
  for (int c = 0; c < channelCount; ++c) {
    auto channel = std::make_shared<vc::vtrx>(vc::makeSyncTask(vc::globalSyncTask()->pool()), &provider);
    channel->create();
    startSsb(*channel, c);
    alone.push_back(std::move(channel));
  }
  std::vector<vc::complexFloat> noise(block);
  std::mt19937 rng(1);
  std::normal_distribution<float> g(0.0f, 0.1f);
  for (auto& v : noise) v = vc::complexFloat(g(rng), g(rng));
  vc::buff<vc::complexFloat> chunk(chunkLength);
  for (std::size_t b = 0; b < blocksPerChunk; ++b) std::copy(noise.begin(), noise.end(), chunk.data + b * block);
  const auto drained = [&] {
    for (auto& c : onRadio)
      while (!c->executor()->idle()) std::this_thread::yield();
  };

  using clock = std::chrono::steady_clock;
  const auto chunkTime =
      std::chrono::duration_cast<clock::duration>(std::chrono::duration<double>(static_cast<double>(chunkLength) / rate));
  auto due = clock::now();
  // The front end's drains, then the wait for the next chunk.
  const auto atPace = [&] {
    vc::clientUpdates::process().run();
    vc::clientUpdates::process().runRender();
    due += chunkTime;
    std::this_thread::sleep_until(due);
  };
  const auto radioChunk = [&] {
    for (std::size_t b = 0; b < blocksPerChunk; ++b)
      radio->processRxChunk([&](vc::complexFloat* d, uint64_t n) { writeSamples(noise.data(), d, n); }, block, 0);
    atPace();
  };
  double threadSeconds = 0.0;
  const auto aloneChunk = [&] {
    const double t0 = callingThreadCpuSeconds();
    for (auto& c : alone) c->processRxChunk(chunk, 7100000, rate, {}, 0.0, 0);
    threadSeconds += callingThreadCpuSeconds() - t0;
    atPace();
  };
  // Warm both up: the channels' filters, rings and the pool's queues.
  for (int i = 0; i < 16; ++i) {
    radioChunk();
    aloneChunk();
  }
  drained();
  constexpr int stretch = 32;
  threadSeconds = 0.0;
  double processSeconds = 0.0, feederSeconds = 0.0, pacingSeconds = 0.0;
  double latencySeconds = 0.0, latencyMost = 0.0;
  int64_t chunks = 0;
  for (auto _ : state) {
    if (chunks % stretch == 0) {
      // A stretch of each; the first chunk of a stretch starts with the pool idle.
      drained();
      due = clock::now();
      const double p0 = processCpuSeconds(), f0 = callingThreadCpuSeconds();
      for (int i = 0; i < stretch; ++i) radioChunk();
      drained();
      processSeconds += processCpuSeconds() - p0;
      feederSeconds += callingThreadCpuSeconds() - f0;
      due = clock::now();
      const double a0 = callingThreadCpuSeconds(), channels0 = threadSeconds;
      for (int i = 0; i < stretch; ++i) aloneChunk();
      pacingSeconds += callingThreadCpuSeconds() - a0 - (threadSeconds - channels0);
      // Not counted above: how long after its last block a chunk has been through all eight
      // channels, the workers starting from asleep as at the real pace.
      due = clock::now();
      for (int i = 0; i < stretch / 4; ++i) {
        for (std::size_t b = 0; b < blocksPerChunk; ++b)
          radio->processRxChunk([&](vc::complexFloat* d, uint64_t n) { writeSamples(noise.data(), d, n); }, block, 0);
        const auto posted = clock::now();
        // Yielding: a busy wait on a processor the kernel packs a worker onto would stretch the
        // worker's steps, and with them the cost the pool expects of the channels.
        for (auto& c : onRadio)
          while (!c->executor()->idle()) std::this_thread::yield();
        const double took = std::chrono::duration<double>(clock::now() - posted).count();
        latencySeconds += took;
        latencyMost = std::max(latencyMost, took);
        atPace();
      }
    }
    ++chunks;
  }
  const double counted = static_cast<double>((chunks + stretch - 1) / stretch * stretch);
  const double wholeProcess = processSeconds / counted * 1e6, singleThread = threadSeconds / counted * 1e6;
  const double chunkSeconds = static_cast<double>(chunkLength) / rate;
  state.counters["process_us_per_chunk"] = wholeProcess;
  state.counters["single_thread_us_per_chunk"] = singleThread;
  // Of the process's time, what the feeding thread (the radio's streaming thread and the front
  // end's drains in one) took.
  state.counters["feeder_us_per_chunk"] = feederSeconds / counted * 1e6;
  state.counters["process_over_single_thread"] = wholeProcess / singleThread;
  // Of the feeding thread's time, what its own pacing took (the drains of nothing and the sleep
  // until the next chunk is due), as measured beside the stand-alone channels: a radio's
  // streaming thread spends its waits in its own way, so this part is the bench's, not the
  // engine's. The ratio without it is shown beside the whole-process one.
  const double pacing = pacingSeconds / counted * 1e6;
  state.counters["pacing_us_per_chunk"] = pacing;
  state.counters["process_less_pacing_over_single_thread"] = (wholeProcess - pacing) / singleThread;
  state.counters["chunk_latency_us_mean"] = latencySeconds / (counted / 4) * 1e6;
  state.counters["chunk_latency_us_most"] = latencyMost * 1e6;
  state.counters["channels_per_core_all_threads"] = channelCount * chunkSeconds / (wholeProcess * 1e-6);
  state.counters["channels_per_core_single_thread"] = channelCount * chunkSeconds / (singleThread * 1e-6);
  for (auto& c : alone) c->stop();
  for (auto& c : onRadio) onExecutor(*c, [&] { c->stop(); });
  for (auto& c : onRadio) onExecutor(*radio, [&] { radio->removeVtrx(c.get()); });
}
BENCHMARK(BM_eightSsbChannelsAtRealPace)->UseRealTime()->Iterations(256)->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
