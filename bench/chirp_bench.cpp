// The chirp mode's receive block: two 4096-tap matched filters through fftFilter, 32 decisions
// and their Golay steps per 512 samples. Items are 48 kHz samples: 48000 items a second.
#include <benchmark/benchmark.h>

#include <random>

#include "modes/chirp/chirpyModDemod.h"

namespace {

using vc::buff;
using vc::complexFloat;

void BM_chirpReceive(benchmark::State& state) {
  vc::chirpyModDemod m(nullptr);
  std::mt19937 rng(1);
  std::normal_distribution<float> g(0.0f, 0.3f);
  buff<complexFloat> in(512);
  for (auto& v : in) v = complexFloat(g(rng), g(rng));
  for (auto _ : state) benchmark::DoNotOptimize(m.demodulate(in).data);
  state.SetItemsProcessed(state.iterations() * 512);
}
BENCHMARK(BM_chirpReceive);

void BM_chirpTransmit(benchmark::State& state) {
  vc::chirpyModDemod m(nullptr);
  const buff<complexFloat> mic(512);
  buff<complexFloat> out(512);
  for (auto _ : state) {
    m.modulate(mic, out);
    benchmark::DoNotOptimize(out.data);
  }
  state.SetItemsProcessed(state.iterations() * 512);
}
BENCHMARK(BM_chirpTransmit);

}  // namespace

BENCHMARK_MAIN();
