// One channel's receive processing per radio chunk, SSB-like (2.7 kHz filter, the real part of
// the filtered baseband as audio, the AGC and the sound ring), with the spectrum off (nobody
// bound to it) and on (on screen, delivered and drained), side by side with liquid-dsp doing the
// same chain: NCO mix, half-band decimation to 48 kHz, a 1536-tap FFT filter, the real part.
// Items are input samples; "channels" is how many channels of that rate one core keeps up with.
#include <benchmark/benchmark.h>

#include <bit>
#include <complex>
#include <memory>
#include <random>

#include <liquid/liquid.h>

#include "chain/AudioProvider.h"
#include "chain/Radio.h"
#include "chain/fakeAudioBackend.h"
#include "chain/filterDesign.h"
#include "chain/vtrx.h"
#include "runtime/arrayHandle.h"
#include "runtime/clientUpdates.h"
#include "runtime/startup.h"

namespace {

using vc::buff;
using vc::complexFloat;

constexpr double twoPi = 6.283185307179586;

buff<complexFloat> noise(std::size_t n) {
  std::mt19937 rng(1);
  std::normal_distribution<float> g(0.0f, 0.1f);
  buff<complexFloat> b(n);
  for (auto& v : b) v = complexFloat(g(rng), g(rng));
  return b;
}

class realPartMode : public vc::modDemod {
 public:
  using modDemod::modDemod;
  buff<float> demodulate(const buff<complexFloat>& block) override {
    buff<float> audio(block.count);
    for (uint64_t i = 0; i < block.count; ++i) audio[i] = block[i].real();
    return audio;
  }
};

void dropSpectrum(void* header, double, double, int32_t) { vc::deleteBuff(static_cast<vc::arrayHandle*>(header)); }

// Arguments: input rate, spectrum on.
void BM_channelReceive(benchmark::State& state) {
  static const bool ready = [] {
    vc::initLibrary("/tmp/vestacore_channel_bench.log", 1);
    return true;
  }();
  (void)ready;
  const auto rate = static_cast<int32_t>(state.range(0));
  const bool spectrum = state.range(1) != 0;
  vc::test::fakeAudioBackend backend;
  backend.devices = {{"speaker", 0, 2}};
  backend.defaultOutput = 0;
  vc::AudioProvider provider{backend};
  provider.enumerate();
  auto channel = std::make_shared<vc::vtrx>(vc::makeSyncTask(vc::globalSyncTask()->pool()), &provider);
  channel->create();
  channel->setModulation(std::make_shared<realPartMode>(vc::globalSyncTask()));
  channel->setRxFilter(300, 2700);
  channel->start();
  channel->vfo.set(7100000 + 20000, false);
  if (spectrum) {
    channel->foregroundDisplay.set(true, false);
    channel->newSpectrum.bind(dropSpectrum);
  }
  const auto chunkLength = static_cast<std::size_t>(vc::chunkSizeFor(rate));
  const auto chunk = noise(chunkLength);
  for (auto _ : state) {
    channel->processRxChunk(chunk, 7100000, rate, {}, 0.0, 0);
    if (spectrum) vc::clientUpdates::process().runRender();
  }
  channel->stop();
  state.SetItemsProcessed(state.iterations() * static_cast<int64_t>(chunkLength));
  state.counters["channels"] = benchmark::Counter(static_cast<double>(state.iterations()) * static_cast<double>(chunkLength) / rate,
                                                  benchmark::Counter::kIsRate);
}
BENCHMARK(BM_channelReceive)->Args({384000, 0})->Args({384000, 1})->Args({1536000, 0})->Args({1536000, 1});

// liquid-dsp: NCO mix, msresamp2 half-band cascade to 48 kHz (90 dB, flat to 14 kHz), fftfilt
// with the same 1536 taps (liquid's overlap-save needs blocks of at least the taps' length: the
// decimated samples wait for whole blocks of 1536), the real part.
void BM_liquidChannel(benchmark::State& state) {
  const auto rate = static_cast<int32_t>(state.range(0));
  const auto chunkLength = static_cast<std::size_t>(vc::chunkSizeFor(rate));
  const auto D = static_cast<unsigned>(rate / 48000);
  const auto stages = static_cast<unsigned>(std::countr_zero(D));
  nco_crcf nco = nco_crcf_create(LIQUID_VCO);
  nco_crcf_set_frequency(nco, static_cast<float>(-20000.0 * twoPi / rate));
  msresamp2_crcf cascade =
      msresamp2_crcf_create(LIQUID_RESAMP_DECIM, stages, 14000.0f * static_cast<float>(D) / static_cast<float>(rate), 0.0f, 90.0f);
  auto taps = vc::designBandPass(300, 2700, 48000, 1536, 1536);
  constexpr std::size_t block = 1536;
  fftfilt_cccf filter = fftfilt_cccf_create(taps.data, 1536, block);
  const auto x = noise(chunkLength);
  buff<complexFloat> mixed(chunkLength);
  const std::size_t perChunk = chunkLength / D;
  buff<complexFloat> pending(perChunk + block), filtered(block);
  buff<float> audio(block);
  std::size_t waiting = 0;
  for (auto _ : state) {
    nco_crcf_mix_block_down(nco, x.data, mixed.data, static_cast<unsigned>(chunkLength));
    for (std::size_t i = 0; i < perChunk; ++i) msresamp2_crcf_execute(cascade, mixed.data + i * D, pending.data + waiting + i);
    waiting += perChunk;
    std::size_t done = 0;
    for (; done + block <= waiting; done += block) {
      fftfilt_cccf_execute(filter, pending.data + done, filtered.data);
      for (std::size_t i = 0; i < block; ++i) audio[i] = filtered[i].real();
      benchmark::DoNotOptimize(audio.data);
    }
    std::copy(pending.data + done, pending.data + waiting, pending.data);
    waiting -= done;
  }
  fftfilt_cccf_destroy(filter);
  msresamp2_crcf_destroy(cascade);
  nco_crcf_destroy(nco);
  state.SetItemsProcessed(state.iterations() * static_cast<int64_t>(chunkLength));
  state.counters["channels"] = benchmark::Counter(static_cast<double>(state.iterations()) * static_cast<double>(chunkLength) / rate,
                                                  benchmark::Counter::kIsRate);
}
BENCHMARK(BM_liquidChannel)->Arg(384000)->Arg(1536000);

}  // namespace

BENCHMARK_MAIN();
