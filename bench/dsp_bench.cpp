// The chain's signal processing side by side with liquid-dsp doing the same job at comparable
// quality, and the complex FFT with FFTW. Items are input samples (transform points for the
// FFTs), so items_per_second of a pair compares directly.
//
// The engine's side runs on the objects of the library build a loader would pick on this
// processor (the avx2 build where it has AVX2), chosen when the build is configured and printed
// as "objects" in the context lines. Debian's liquid-dsp is built without its SIMD kernels (its
// dot products run the portable C code); a SIMD build of it ran its resampler about 1.7 times
// faster when measured, so a lead over liquid here overstates the lead over liquid at its best
// by about that.
#include <benchmark/benchmark.h>
#include <fftw3.h>

#include <algorithm>
#include <bit>
#include <cmath>
#include <complex>
#include <functional>
#include <map>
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

// liquid's overlap-save filter with the same 1536 taps, on one FFT of twice its block (FFTW
// underneath); the block is the argument. The engine's filter partitions the taps into three
// 512-tap blocks on 1024-point FFTs, so its latency is one 512-sample block.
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
// mixed down by 100 kHz. The yardstick is liquid's NCO and its half-band cascade (msresamp2) at
// equal quality: pass band flat to 14 kHz of the 48 kHz output and the same alias rejection.
// Both chains' rejection is measured in the run and shown as "aliasDb": the smallest ratio of a
// pass-band tone's output to that of a tone folding onto the pass band (landing at 0 or at
// either 14 kHz edge) at any of the cascade's stages (at 10 MS/s the half-band cascade alone,
// before the rational resampler). Asked for 75 dB, liquid's cascade at 1.536 MS/s rejects
// about what the engine's does (87 dB against 88 dB); its cost hardly changes between 75 and
// 90 dB asked, the calls' overhead dominates it. liquid's msresamp, its arbitrary-rate
// resampler, would be cheaper but rejects the alias at the 14 kHz edge by only 23 dB.

constexpr float liquidRejection = 90.0f;
constexpr float liquidCascadeRejection = 75.0f;
constexpr float passBand = 14000.0f;

// A chain made afresh: input samples in, the decimated samples out.
using freshChain = std::function<std::vector<complexFloat>(const buff<complexFloat>&)>;

double toneLevel(const freshChain& chain, int rate, double offset) {
  constexpr std::size_t n = 1 << 17;
  buff<complexFloat> x(n);
  for (std::size_t i = 0; i < n; ++i) {
    const double a = twoPi * offset * static_cast<double>(i) / rate;
    x[i] = complexFloat(static_cast<float>(std::cos(a)), static_cast<float>(std::sin(a)));
  }
  const auto y = chain(x);
  // Past the filters' start-up.
  double sum = 0;
  const std::size_t from = y.size() / 4;
  for (std::size_t i = from; i < y.size(); ++i) sum += std::norm(std::complex<double>(y[i]));
  return sum / static_cast<double>(y.size() - from);
}

// dial: the input frequency the chain brings to 0 Hz; D: its decimation to near 48 kHz.
double aliasRejectionDb(const freshChain& chain, int rate, double dial, int D) {
  const double pass = toneLevel(chain, rate, dial + 5000);
  double worst = 1e300;
  for (int k = 1; k < D; k *= 2)
    for (int side : {-1, 1})
      for (double edge : {-passBand, 0.0f, passBand}) {
        // Folds onto `edge` at the output of the stage that leaves k times the final rate.
        const double offset = side * static_cast<double>(rate / D) * k + edge;
        if (std::abs(offset) < passBand * 2 || std::abs(offset) >= rate / 2) continue;
        worst = std::min(worst, 10 * std::log10(pass / toneLevel(chain, rate, dial + offset)));
      }
  return worst;
}

double engineRejectionDb(int rate, int D) {
  const double step = 100000.0 * twoPi / rate;
  return aliasRejectionDb(
      [&](const buff<complexFloat>& x) {
        vc::downConverter dc;
        buff<complexFloat> y(x.count / static_cast<std::size_t>(D));
        dc.run(step, D, x, y);
        return std::vector<complexFloat>(y.begin(), y.end());
      },
      rate, -100000.0, D);
}

msresamp2_crcf liquidCascade(int rate, int D) {
  const auto stages = static_cast<unsigned>(std::countr_zero(static_cast<unsigned>(D)));
  // The cut-off is the pass band's edge as a fraction of the cascade's output rate.
  return msresamp2_crcf_create(LIQUID_RESAMP_DECIM, stages,
                               passBand * static_cast<float>(D) / static_cast<float>(rate), 0.0f,
                               liquidCascadeRejection);
}

double liquidRejectionDb(int rate, int D) {
  return aliasRejectionDb(
      [&](const buff<complexFloat>& x) {
        nco_crcf nco = nco_crcf_create(LIQUID_VCO);
        nco_crcf_set_frequency(nco, static_cast<float>(100000.0 * twoPi / rate));
        msresamp2_crcf cascade = liquidCascade(rate, D);
        buff<complexFloat> mixed(x.count);
        nco_crcf_mix_block_down(nco, x.data, mixed.data, static_cast<unsigned>(x.count));
        std::vector<complexFloat> y(x.count / static_cast<std::size_t>(D));
        for (std::size_t i = 0; i < y.size(); ++i)
          msresamp2_crcf_execute(cascade, mixed.data + i * static_cast<std::size_t>(D), &y[i]);
        msresamp2_crcf_destroy(cascade);
        nco_crcf_destroy(nco);
        return y;
      },
      rate, 100000.0, D);
}

void BM_downConverter1536k(benchmark::State& state) {
  constexpr int rate = 1536000, chunk = 512 * 32;
  vc::downConverter dc;
  const auto x = noise(chunk);
  buff<complexFloat> y(chunk / 32);
  const double step = 100000.0 * twoPi / rate;
  for (auto _ : state) benchmark::DoNotOptimize(dc.run(step, 32, x, y));
  state.SetItemsProcessed(state.iterations() * chunk);
  static const double rejection = engineRejectionDb(rate, 32);
  state.counters["aliasDb"] = rejection;
}
BENCHMARK(BM_downConverter1536k);

// liquid's mixer and half-band cascade down to the power of two the engine decimates by, then
// for 10 MS/s its rational resampler by 384/625 like the engine's; arguments: input rate,
// samples per call.
void BM_liquidDownConverter(benchmark::State& state) {
  const int rate = static_cast<int>(state.range(0)), chunk = static_cast<int>(state.range(1));
  int up = 0, down = 0;
  const int D = vc::rationalRatio(rate, 48000, &up, &down);
  nco_crcf nco = nco_crcf_create(LIQUID_VCO);
  nco_crcf_set_frequency(nco, static_cast<float>(100000.0 * twoPi / rate));
  msresamp2_crcf cascade = liquidCascade(rate, D);
  rresamp_crcf rational = up == down ? nullptr
                                     : rresamp_crcf_create_kaiser(
                                           static_cast<unsigned>(up), static_cast<unsigned>(down),
                                           23, passBand / 48000.0f, liquidRejection);
  auto x = noise(static_cast<std::size_t>(chunk));
  buff<complexFloat> mixed(static_cast<std::size_t>(chunk));
  const int decimated = chunk / D;
  // Decimated samples not yet resampled: rresamp takes whole blocks of `down` inputs and the
  // rest waits for the next chunk, as in the engine's resampler history.
  std::vector<complexFloat> pending(static_cast<std::size_t>(decimated + down));
  buff<complexFloat> resampled(static_cast<std::size_t>(decimated + down) * 2);
  int waiting = 0;
  for (auto _ : state) {
    nco_crcf_mix_block_down(nco, x.data, mixed.data, static_cast<unsigned>(chunk));
    for (int i = 0; i < decimated; ++i)
      msresamp2_crcf_execute(cascade, mixed.data + i * D, pending.data() + waiting + i);
    waiting += decimated;
    if (rational) {
      const int blocks = waiting / down;
      rresamp_crcf_execute_block(rational, pending.data(), static_cast<unsigned>(blocks),
                                 resampled.data);
      std::copy(pending.begin() + blocks * down, pending.begin() + waiting, pending.begin());
      waiting -= blocks * down;
    } else {
      waiting = 0;
    }
    benchmark::DoNotOptimize(resampled.data);
    benchmark::DoNotOptimize(pending.data());
  }
  if (rational) rresamp_crcf_destroy(rational);
  msresamp2_crcf_destroy(cascade);
  nco_crcf_destroy(nco);
  state.SetItemsProcessed(state.iterations() * chunk);
  static std::map<int, double> rejection;
  if (!rejection.contains(rate)) rejection[rate] = liquidRejectionDb(rate, D);
  state.counters["aliasDb"] = rejection[rate];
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
  static const double rejection = engineRejectionDb(rate, D);
  state.counters["aliasDb"] = rejection;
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
// the same nominal band edge (14 kHz of 48 kHz), but not the same response: the engine's
// windowed sinc is -6 dB at 14 kHz (-2.3 dB at 13 kHz, -12.6 dB at 15 kHz), liquid's Kaiser
// design -20 dB (-7.5 dB at 13 kHz, -46 dB at 15 kHz), so liquid's cuts earlier and steeper.
void BM_liquidRresamp44k1To48k(benchmark::State& state) {
  rresamp_crcf q = rresamp_crcf_create_kaiser(160, 147, 23, passBand / 48000.0f, liquidRejection);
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
// The engine's forward transform through the calling thread's plan cache, on arrays as the
// filter keeps them (fftArray, aligned like FFTW's) and, with argument 1, on arrays as the pool
// makes them: 32 bytes off a 64-byte boundary, which a processor with AVX-512 makes av_tx
// copy through aligned storage.

void BM_fftForward(benchmark::State& state) {
  const auto n = static_cast<std::size_t>(state.range(0));
  const bool pooled = state.range(1) != 0;
  const auto src = noise(n);
  buff<complexFloat> x = pooled ? buff<complexFloat>(n) : vc::fftArray(n);
  buff<complexFloat> y = pooled ? buff<complexFloat>(n) : vc::fftArray(n);
  src.copy(x);
  for (auto _ : state) benchmark::DoNotOptimize(vc::fftForward(x, y).data);
  state.SetItemsProcessed(state.iterations() * static_cast<std::int64_t>(n));
}
BENCHMARK(BM_fftForward)->Args({1024, 0})->Args({2048, 0})->Args({2048, 1});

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

int main(int argc, char** argv) {
  benchmark::Initialize(&argc, argv);
  benchmark::AddCustomContext("objects", VESTA_BENCH_OBJECTS);
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();
}
