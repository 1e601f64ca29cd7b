// Cost of one 512-sample block through each analog mode, as the channel calls them: demodulate
// on a receive block at the mode's rate, modulate on a microphone block. liquid-dsp's AM and FM
// demodulators on the same blocks give the scale. Items are input samples.
#include <benchmark/benchmark.h>

#include <complex>
#include <random>

// After <complex>: liquid's complex type is then std::complex<float>, the engine's sample type.
#include <liquid/liquid.h>

#include "chain/amModDemod.h"
#include "chain/fmModDemod.h"
#include "chain/sigGenModDemod.h"
#include "chain/ssbModDemod.h"

namespace {

using vc::buff;
using vc::complexFloat;

constexpr std::size_t block = 512;

buff<complexFloat> noise(unsigned seed = 1) {
  std::mt19937 rng(seed);
  std::normal_distribution<float> g(0.0f, 0.3f);
  buff<complexFloat> b(block);
  for (auto& v : b) v = complexFloat(g(rng), g(rng));
  return b;
}

// An FM carrier swinging 3 kHz at 1 kHz, so the wide decoder's pilot loop sees a signal.
buff<complexFloat> fmCarrier(double rate) {
  buff<complexFloat> b(block);
  for (std::size_t i = 0; i < block; ++i) {
    const double phase = 3.0 * std::sin(6.283185307179586 * 1000.0 * static_cast<double>(i) / rate);
    b[i] = complexFloat(static_cast<float>(std::cos(phase)), static_cast<float>(std::sin(phase)));
  }
  return b;
}

template <class Mode>
void demodulate(benchmark::State& state, Mode& mode, const buff<complexFloat>& in) {
  for (auto _ : state) benchmark::DoNotOptimize(mode.demodulate(in).data);
  state.SetItemsProcessed(state.iterations() * static_cast<int64_t>(block));
}

template <class Mode>
void modulate(benchmark::State& state, Mode& mode) {
  const buff<complexFloat> mic = noise(2);
  buff<complexFloat> out(block);
  for (auto _ : state) {
    mode.modulate(mic, out);
    benchmark::DoNotOptimize(out.data);
  }
  state.SetItemsProcessed(state.iterations() * static_cast<int64_t>(block));
}

void BM_ssbDemodulate(benchmark::State& state) {
  vc::ssbModDemod m(nullptr);
  demodulate(state, m, noise());
}
BENCHMARK(BM_ssbDemodulate);

void BM_ssbModulate(benchmark::State& state) {
  vc::ssbModDemod m(nullptr);
  m.setTxFilter(150, 2800);
  modulate(state, m);
}
BENCHMARK(BM_ssbModulate);

void BM_amDemodulate(benchmark::State& state) {
  vc::amModDemod m(nullptr);
  demodulate(state, m, noise());
}
BENCHMARK(BM_amDemodulate);

void BM_liquidAmDemodulate(benchmark::State& state) {
  ampmodem q = ampmodem_create(0.5f, LIQUID_AMPMODEM_DSB, 0);
  buff<complexFloat> in = noise();
  std::vector<float> out(block);
  for (auto _ : state) {
    ampmodem_demodulate_block(q, in.data, block, out.data());
    benchmark::DoNotOptimize(out.data());
  }
  ampmodem_destroy(q);
  state.SetItemsProcessed(state.iterations() * static_cast<int64_t>(block));
}
BENCHMARK(BM_liquidAmDemodulate);

void BM_amModulate(benchmark::State& state) {
  vc::amModDemod m(nullptr);
  modulate(state, m);
}
BENCHMARK(BM_amModulate);

void BM_fmNarrowDemodulate(benchmark::State& state) {
  vc::fmModDemod m(nullptr);
  m.deviation.clientSet(5000.0);
  demodulate(state, m, fmCarrier(48000));
}
BENCHMARK(BM_fmNarrowDemodulate);

void BM_liquidFmDemodulate(benchmark::State& state) {
  freqdem q = freqdem_create(5000.0f / 48000.0f);
  buff<complexFloat> in = fmCarrier(48000);
  std::vector<float> out(block);
  for (auto _ : state) {
    freqdem_demodulate_block(q, in.data, block, out.data());
    benchmark::DoNotOptimize(out.data());
  }
  freqdem_destroy(q);
  state.SetItemsProcessed(state.iterations() * static_cast<int64_t>(block));
}
BENCHMARK(BM_liquidFmDemodulate);

// One 512-sample block at 384 kHz; the argument switches the stereo decoder on.
void BM_fmWideDemodulate(benchmark::State& state) {
  vc::fmModDemod m(nullptr);
  m.Stereo.clientSet(state.range(0) != 0);
  demodulate(state, m, fmCarrier(384000));
}
BENCHMARK(BM_fmWideDemodulate)->Arg(0)->Arg(1);

// The argument is the CTCSS tone in Hz (0: none).
void BM_fmModulate(benchmark::State& state) {
  vc::fmModDemod m(nullptr);
  m.deviation.clientSet(5000.0);
  m.CTCSS.clientSet(static_cast<double>(state.range(0)));
  modulate(state, m);
}
BENCHMARK(BM_fmModulate)->Arg(0)->Arg(100);

void BM_sigGenModulate(benchmark::State& state) {
  vc::sigGenModDemod m(nullptr);
  m.ampl2.clientSet(0.5);
  modulate(state, m);
}
BENCHMARK(BM_sigGenModulate);

}  // namespace

BENCHMARK_MAIN();
