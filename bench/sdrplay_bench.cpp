// SDRPlayRadio from the API's stream callback to the receiver's chunks, at 10 MS/s in packets of
// 1008 samples, beside a plain loop that only turns the same int16 I/Q into scaled complex floats
// (the floor). The radio's executor has no pool: the benchmark thread runs its queued "NewData"
// tasks itself, so the figure is the whole cost on one thread, with no hand-over between threads.
#include <benchmark/benchmark.h>

#include <complex>
#include <cstdint>
#include <memory>
#include <vector>

#include "radios/sdrplay/SDRPlayRadio.h"
#include "runtime/buff.h"

#include "allocationCounter.h"

namespace {

constexpr int32_t rate = 10000000;
constexpr int32_t packet = 1008;
// Eight packets make a block; 64 blocks per iteration.
constexpr int packetsPerIteration = 8 * 64;

struct samples {
  std::vector<int16_t> i, q;
  samples() : i(packet), q(packet) {
    for (int32_t k = 0; k < packet; ++k) {
      i[static_cast<std::size_t>(k)] = static_cast<int16_t>((k * 37) % 30000 - 15000);
      q[static_cast<std::size_t>(k)] = static_cast<int16_t>((k * 91) % 30000 - 15000);
    }
  }
};

void BM_int16ToComplexFloor(benchmark::State& state) {
  const samples s;
  const auto chunkSize = static_cast<std::size_t>(vc::chunkSizeFor(rate));
  std::vector<std::complex<float>> chunk(chunkSize);
  const float scale = 1.0f / 32768.0f;
  std::size_t at = 0;
  for (auto _ : state) {
    for (int p = 0; p < packetsPerIteration; ++p) {
      if (at + packet > chunkSize) at = 0;
      std::complex<float>* d = chunk.data() + at;
      for (int32_t k = 0; k < packet; ++k)
        d[k] = std::complex<float>(scale * static_cast<float>(s.i[static_cast<std::size_t>(k)]),
                                   scale * static_cast<float>(s.q[static_cast<std::size_t>(k)]));
      at += packet;
    }
    benchmark::DoNotOptimize(chunk.data());
    benchmark::ClobberMemory();
  }
  state.SetItemsProcessed(state.iterations() * packetsPerIteration * packet);
}
BENCHMARK(BM_int16ToComplexFloor);

void BM_streamCallbackToChunk(benchmark::State& state) {
  const samples s;
  // Without a pool the executor only queues; this thread runs what was queued.
  auto creator = vc::makeSyncTask(nullptr);
  auto radio = vc::SDRPlayRadio::makeForApi(creator);
  const auto& executor = radio->executor();
  auto drain = [&] {
    executor->TryProcess(radio);
    // The meter's "dotune" finds no device open.
    radio->tuneObject()->executor()->TryProcess(radio->tuneObject());
  };
  radio->SampleRate.clientSet(rate);
  auto run = [&] {
    for (int p = 0; p < packetsPerIteration; ++p) {
      radio->bufferStreamData(s.i.data(), s.q.data(), packet, 0);
      // A block is posted at every eighth packet; each drain runs one task.
      if (p % 8 == 0) drain();
    }
  };
  // Warm the pool's free lists: afterwards every block and chunk comes back from them.
  for (int k = 0; k < 4; ++k) run();
  const long before = allocations.load();
  for (auto _ : state) run();
  const long after = allocations.load();
  // The meter is published only when the blocks were converted.
  if (!radio->adcPeak.hasValue()) state.SkipWithError("no block reached the radio's executor");
  state.SetItemsProcessed(state.iterations() * packetsPerIteration * packet);
  state.counters["allocs/block"] =
      static_cast<double>(after - before) / static_cast<double>(state.iterations() * packetsPerIteration / 8);
}
BENCHMARK(BM_streamCallbackToChunk);

}  // namespace

BENCHMARK_MAIN();
