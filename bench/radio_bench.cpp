// Radio::processRxChunk distributing a 1.536 MS/s stream, delivered in blocks of 4096 samples, to
// eight channels, beside a plain loop that only writes the same samples (the floor). The channels
// are started and forward nothing, so each channel task only looks at its chunk.
#include <benchmark/benchmark.h>

#include <atomic>
#include <cstdlib>
#include <future>
#include <new>
#include <vector>

#include "chain/Radio.h"
#include "chain/fakeAudioBackend.h"
#include "runtime/startup.h"

#include "allocationCounter.h"

namespace {

constexpr int32_t rate = 1536000;
constexpr std::size_t block = 4096;
constexpr int channelCount = 8;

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
    r.chunk = vc::buff<vc::complexFloat>(static_cast<uint64_t>(vc::chunkSizeFor(rate)));
    r.frequency = 7100000;
    r.sampleRate = rate;
    receivers.push_back(std::move(r));
  }
};

template <class F>
void onExecutor(vc::asyncObject& obj, F f) {
  std::promise<void> done;
  obj.queueSeqItem("bench.onExecutor", [&] {
    f();
    done.set_value();
  });
  done.get_future().wait();
}

std::vector<vc::complexFloat> source() {
  std::vector<vc::complexFloat> s(block);
  for (std::size_t i = 0; i < block; ++i) s[i] = vc::complexFloat(static_cast<float>(i % 97) / 97.0f, 0.5f);
  return s;
}

void BM_floorWriteSamples(benchmark::State& state) {
  const auto src = source();
  vc::buff<vc::complexFloat> chunk(static_cast<uint64_t>(vc::chunkSizeFor(rate)));
  std::size_t at = 0;
  for (auto _ : state) {
    for (std::size_t i = 0; i < block; ++i) chunk.data[at + i] = src[i];
    at = (at + block) % chunk.count;
    benchmark::ClobberMemory();
  }
  state.SetItemsProcessed(state.iterations() * static_cast<int64_t>(block));
  state.counters["chunks_per_s"] = benchmark::Counter(
      static_cast<double>(state.iterations() * static_cast<int64_t>(block)) / static_cast<double>(chunk.count),
      benchmark::Counter::kIsRate);
}
BENCHMARK(BM_floorWriteSamples)->UseRealTime();

void BM_processRxChunkToEightChannels(benchmark::State& state) {
  ensureInit();
  static vc::test::fakeAudioBackend backend;
  static vc::AudioProvider provider(backend);
  provider.enumerate();
  auto radio = std::make_shared<benchRadio>(vc::globalSyncTask(), &provider);
  std::vector<std::shared_ptr<vc::vtrx>> channels;
  onExecutor(*radio, [&] {
    for (int c = 0; c < channelCount; ++c) channels.push_back(radio->addVtrx(7100000 + 1000 * c, 0, 0));
  });
  for (auto& c : channels) onExecutor(*c, [&] { c->start(); });
  const auto src = source();
  const uint64_t chunkLength = static_cast<uint64_t>(vc::chunkSizeFor(rate));
  auto deliver = [&] {
    radio->processRxChunk(
        [&](vc::complexFloat* destination, uint64_t n) {
          for (uint64_t i = 0; i < n; ++i) destination[i] = src[i];
        },
        block, 0);
  };
  auto drained = [&] {
    for (auto& c : channels)
      while (!c->executor()->idle()) {}
  };
  // Warm the pool's size classes and the queues up.
  for (int i = 0; i < 256; ++i) deliver();
  drained();
  const long before = allocations.load();
  int64_t blocks = 0;
  for (auto _ : state) {
    deliver();
    // Keeps the channels' queues from filling when the workers are busy elsewhere.
    if (++blocks % 16 == 0) drained();
  }
  drained();
  const double chunks = static_cast<double>(blocks * static_cast<int64_t>(block)) / static_cast<double>(chunkLength);
  state.SetItemsProcessed(blocks * static_cast<int64_t>(block));
  state.counters["chunks_per_s"] = benchmark::Counter(chunks, benchmark::Counter::kIsRate);
  state.counters["allocs_per_chunk"] = static_cast<double>(allocations.load() - before) / chunks;
  for (auto& c : channels) onExecutor(*radio, [&] { radio->removeVtrx(c.get()); });
}
BENCHMARK(BM_processRxChunkToEightChannels)->UseRealTime();

}  // namespace

BENCHMARK_MAIN();
