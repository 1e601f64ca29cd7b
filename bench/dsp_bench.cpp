// The chain's signal processing side by side with liquid-dsp doing the same job at comparable
// quality, and the complex FFT with FFTW. Items are input samples (transform points for the
// FFTs), so items_per_second of a pair compares directly.
#include <benchmark/benchmark.h>
#include <fftw3.h>

#include <complex>
#include <random>
#include <vector>

// After <complex>: liquid's complex type is then std::complex<float>, the engine's sample type.
#include <liquid/liquid.h>

#include "chain/downConverter.h"
#include "chain/fft.h"
#include "chain/fftFilter.h"
#include "chain/filterDesign.h"
#include "chain/rationalResampler.h"
#include "runtime/arrayMath.h"

namespace {

using vc::buff;
using vc::complexFloat;

constexpr double twoPi = 6.283185307179586;

buff<complexFloat> noise(std::size_t n, unsigned seed = 1) {
  std::mt19937 rng(seed);
  std::normal_distribution<float> g(0.0f, 0.3f);
  buff<complexFloat> b(n);
  for (auto& v : b) v = complexFloat(g(rng), g(rng));
  return b;
}

// ---- FFT filter, 1536 taps (the channel's receive filter) ----

void BM_fftFilter1536(benchmark::State& state) {
  vc::fftFilter f(vc::designBandPass(-3000, 3000, 48000, 1536, 1536));
  const auto x = noise(512);
  for (auto _ : state) {
    x.copy(f.inputBlock);
    f.process();
    benchmark::DoNotOptimize(f.outputBlock.data);
  }
  state.SetItemsProcessed(state.iterations() * 512);
}
BENCHMARK(BM_fftFilter1536);

// liquid's overlap-save filter with one FFT of twice its block; the block is the argument.
void BM_liquidFftfilt1536(benchmark::State& state) {
  const auto n = static_cast<unsigned>(state.range(0));
  auto taps = vc::designBandPass(-3000, 3000, 48000, 1536, 1536);
  fftfilt_cccf q = fftfilt_cccf_create(taps.data, 1536, n);
  auto x = noise(n);
  buff<complexFloat> y(n);
  for (auto _ : state) {
    fftfilt_cccf_execute(q, x.data, y.data);
    benchmark::DoNotOptimize(y.data);
  }
  fftfilt_cccf_destroy(q);
  state.SetItemsProcessed(state.iterations() * n);
}
BENCHMARK(BM_liquidFftfilt1536)->Arg(1536)->Arg(2048)->Arg(4096);

void BM_liquidFirfilt1536(benchmark::State& state) {
  auto taps = vc::designBandPass(-3000, 3000, 48000, 1536, 1536);
  firfilt_cccf q = firfilt_cccf_create(taps.data, 1536);
  auto x = noise(512);
  buff<complexFloat> y(512);
  for (auto _ : state) {
    firfilt_cccf_execute_block(q, x.data, 512, y.data);
    benchmark::DoNotOptimize(y.data);
  }
  firfilt_cccf_destroy(q);
  state.SetItemsProcessed(state.iterations() * 512);
}
BENCHMARK(BM_liquidFirfilt1536);

// ---- Down-conversion to 48 kHz ----
// One radio chunk per iteration (512 x the power of two that brings the rate near 48 kHz),
// mixed down by 100 kHz. liquid gets an NCO and a multi-stage resampler with the 90 dB
// alias rejection our half-band cascade reaches over a 14 kHz pass band.

constexpr float liquidRejection = 90.0f;

void BM_downConverter1536k(benchmark::State& state) {
  constexpr int rate = 1536000, chunk = 512 * 32;
  vc::downConverter dc;
  const auto x = noise(chunk);
  buff<complexFloat> y(chunk / 32);
  const double step = 100000.0 * twoPi / rate;
  for (auto _ : state) benchmark::DoNotOptimize(dc.run(step, 32, x, y));
  state.SetItemsProcessed(state.iterations() * chunk);
}
BENCHMARK(BM_downConverter1536k);

// liquid-dsp's mixer and multi-stage resampler doing the same job at comparable quality;
// arguments: input rate, samples per call.
void BM_liquidDownConverter(benchmark::State& state) {
  const int rate = static_cast<int>(state.range(0)), chunk = static_cast<int>(state.range(1));
  nco_crcf nco = nco_crcf_create(LIQUID_VCO);
  nco_crcf_set_frequency(nco, static_cast<float>(100000.0 * twoPi / rate));
  msresamp_crcf q = msresamp_crcf_create(48000.0f / static_cast<float>(rate), liquidRejection);
  auto x = noise(chunk);
  buff<complexFloat> mixed(chunk), y(chunk / 16);
  unsigned produced = 0;
  for (auto _ : state) {
    nco_crcf_mix_block_down(nco, x.data, mixed.data, chunk);
    msresamp_crcf_execute(q, mixed.data, chunk, y.data, &produced);
    benchmark::DoNotOptimize(produced);
  }
  msresamp_crcf_destroy(q);
  nco_crcf_destroy(nco);
  state.SetItemsProcessed(state.iterations() * chunk);
}
BENCHMARK(BM_liquidDownConverter)->Args({1536000, 512 * 32})->Args({10000000, 512 * 256});

// 10 MS/s: the half-band cascade decimates by 128 to 78125 Hz, the polyphase resampler makes
// 48 kHz by 384/625.
void BM_downConverter10M(benchmark::State& state) {
  constexpr int rate = 10000000, chunk = 512 * 256;
  int up = 0, down = 0;
  const int D = vc::rationalRatio(rate, 48000, &up, &down);
  vc::downConverter dc;
  vc::rationalResampler rs(up, down);
  const auto x = noise(chunk);
  buff<complexFloat> y(chunk / D);
  const double step = 100000.0 * twoPi / rate;
  const std::size_t step128 = 1024 * static_cast<std::size_t>(D);
  for (auto _ : state) {
    // In pieces that fit the resampler's history, as a channel feeds it.
    for (std::size_t at = 0; at < chunk; at += step128) {
      auto piece = buff<complexFloat>::slice(x, at, step128);
      dc.run(step, D, piece, rs.prepare(1024));
      benchmark::DoNotOptimize(rs.process(y));
    }
  }
  state.SetItemsProcessed(state.iterations() * chunk);
  state.counters["D"] = D;
  state.counters["up"] = up;
  state.counters["down"] = down;
}
BENCHMARK(BM_downConverter10M);


// ---- Rational resampling 44.1 -> 48 kHz (160/147) ----

void BM_rationalResampler44k1To48k(benchmark::State& state) {
  vc::rationalResampler rs(160, 147);
  const auto x = noise(441);
  buff<complexFloat> y(1024);
  for (auto _ : state) {
    x.copy(rs.prepare(441));
    benchmark::DoNotOptimize(rs.process(y));
  }
  state.SetItemsProcessed(state.iterations() * 441);
}
BENCHMARK(BM_rationalResampler44k1To48k);

// liquid's rational resampler with the same prototype length (47 taps per phase: m = 23) and
// pass band (14 kHz of 48 kHz).
void BM_liquidRresamp44k1To48k(benchmark::State& state) {
  rresamp_crcf q = rresamp_crcf_create_kaiser(160, 147, 23, 14000.0f / 48000.0f, liquidRejection);
  auto x = noise(147 * 3);
  buff<complexFloat> y(160 * 3);
  for (auto _ : state) {
    rresamp_crcf_execute_block(q, x.data, 3, y.data);
    benchmark::DoNotOptimize(y.data);
  }
  rresamp_crcf_destroy(q);
  state.SetItemsProcessed(state.iterations() * 441);
}
BENCHMARK(BM_liquidRresamp44k1To48k);

// ---- Complex FFT ----

void BM_fftForward(benchmark::State& state) {
  const auto n = static_cast<std::size_t>(state.range(0));
  const auto x = noise(n);
  buff<complexFloat> y(n);
  for (auto _ : state) benchmark::DoNotOptimize(vc::fftForward(x, y).data);
  state.SetItemsProcessed(state.iterations() * static_cast<std::int64_t>(n));
}
BENCHMARK(BM_fftForward)->Arg(1024)->Arg(2048);

void BM_fftwForward(benchmark::State& state) {
  const int n = static_cast<int>(state.range(0));
  auto* x = fftwf_alloc_complex(static_cast<std::size_t>(n));
  auto* y = fftwf_alloc_complex(static_cast<std::size_t>(n));
  fftwf_plan p = fftwf_plan_dft_1d(n, x, y, FFTW_FORWARD, FFTW_MEASURE);
  const auto src = noise(static_cast<std::size_t>(n));
  for (int i = 0; i < n; ++i) x[i][0] = src[i].real(), x[i][1] = src[i].imag();
  for (auto _ : state) {
    fftwf_execute(p);
    benchmark::DoNotOptimize(y[0][0]);
  }
  fftwf_destroy_plan(p);
  fftwf_free(x);
  fftwf_free(y);
  state.SetItemsProcessed(state.iterations() * n);
}
BENCHMARK(BM_fftwForward)->Arg(1024)->Arg(2048);

}  // namespace

BENCHMARK_MAIN();
