// Throughput of the arithmetic the filter and the channel run on every block, and the cost of
// making and dropping a block through the pool compared with the system allocator.
#include <benchmark/benchmark.h>

#include <complex>
#include <cstdlib>
#include <random>

#include "runtime/arrayMath.h"

namespace {

// The seed fixes the data, so each run works on the same numbers, and giving two operands
// different seeds keeps them from being copies. Braces evaluate left to right, so the real part
// takes the first draw.
vc::cbuff randomBlock(std::size_t n, unsigned seed) {
  std::mt19937 rng(seed);
  std::uniform_real_distribution<float> u(-2.0f, 2.0f);
  vc::cbuff b(n);
  for (auto& v : b) v = {u(rng), u(rng)};
  return b;
}

void complexProduct(benchmark::State& state) {
  const auto n = static_cast<std::size_t>(state.range(0));
  auto a = randomBlock(n, 1), b = randomBlock(n, 2);
  vc::cbuff d(n);
  for (auto _ : state) {
    vc::multiplyInto(a, b, d);
    // Nothing else reads the result; this makes the compiler treat it as used, so the work stays
    // in the loop.
    benchmark::DoNotOptimize(d.data);
  }
  state.SetItemsProcessed(state.iterations() * static_cast<int64_t>(n));
}
BENCHMARK(complexProduct)->Arg(1024)->Arg(2048);

// The plain scalar loop over std::complex with the same arithmetic, for scale.
void complexProductStdComplexLoop(benchmark::State& state) {
  const auto n = static_cast<std::size_t>(state.range(0));
  auto a = randomBlock(n, 1), b = randomBlock(n, 2);
  vc::cbuff d(n);
  for (auto _ : state) {
    for (std::size_t i = 0; i < n; ++i) {
      // Spelling the product out avoids the NaN handling that std::complex multiplication can
      // carry. For (1+2i)(3+4i) it gives 3 - 8 = -5 and 4 + 6 = 10.
      float ar = a[i].real(), ai = a[i].imag(), br = b[i].real(), bi = b[i].imag();
      d[i] = {ar * br - ai * bi, ar * bi + ai * br};
    }
    benchmark::DoNotOptimize(d.data);
  }
  state.SetItemsProcessed(state.iterations() * static_cast<int64_t>(n));
}
BENCHMARK(complexProductStdComplexLoop)->Arg(1024)->Arg(2048);

void multiplyAccumulate(benchmark::State& state) {
  const auto n = static_cast<std::size_t>(state.range(0));
  // d is filled once and not reset in the loop, so each call starts from what the previous one
  // left there.
  auto a = randomBlock(n, 1), b = randomBlock(n, 2), d = randomBlock(n, 3);
  for (auto _ : state) {
    vc::multiplyAccumulate(a, b, d);
    benchmark::DoNotOptimize(d.data);
  }
  state.SetItemsProcessed(state.iterations() * static_cast<int64_t>(n));
}
BENCHMARK(multiplyAccumulate)->Arg(1024);

void limitMagnitudePeak(benchmark::State& state) {
  auto a = randomBlock(512, 4);
  vc::cbuff d(512);
  for (auto _ : state) benchmark::DoNotOptimize(vc::limitMagnitudePeak(a, d));
  state.SetItemsProcessed(state.iterations() * 512);
}
BENCHMARK(limitMagnitudePeak);

void magnitudeInto(benchmark::State& state) {
  auto a = randomBlock(2048, 5);
  vc::fbuff d(2048);
  for (auto _ : state) benchmark::DoNotOptimize(vc::magnitudeInto(a, d));
  state.SetItemsProcessed(state.iterations() * 2048);
}
BENCHMARK(magnitudeInto);

void logPower(benchmark::State& state) {
  auto a = randomBlock(2048, 6);
  // No destination is passed in, so the time includes whatever making the returned array costs.
  for (auto _ : state) benchmark::DoNotOptimize(vc::logPower(a).data);
  state.SetItemsProcessed(state.iterations() * 2048);
}
BENCHMARK(logPower);

void pooledBlock512(benchmark::State& state) {
  for (auto _ : state) {
    // b is destroyed at the end of each iteration, so one iteration is one make and one drop.
    vc::cbuff b(512);
    benchmark::DoNotOptimize(b.data);
  }
}
BENCHMARK(pooledBlock512);

void systemBlock512(benchmark::State& state) {
  for (auto _ : state) {
    // The size has to be a multiple of the alignment: 512 * 8 + 64 = 4160 bytes, which is 65 * 64.
    void* p = std::aligned_alloc(64, 512 * sizeof(std::complex<float>) + 64);
    benchmark::DoNotOptimize(p);
    std::free(p);
  }
}
BENCHMARK(systemBlock512);

}  // namespace

BENCHMARK_MAIN();
