// Cost of the noise suppressor on one channel: the frame step (512 samples of 48 kHz audio,
// 10.67 ms), its network and analysis alone, and the channel's step with its scaling. Items are
// audio samples; core_pct is the percentage of one core the step takes to keep up with the audio
// (printed with a unit s, as Google Benchmark prints an inverted rate), and allocs_per_frame the
// heap allocations per frame once running. The figures are for the baseline build.
#include <benchmark/benchmark.h>

#include <atomic>
#include <cmath>
#include <cstdlib>
#include <new>
#include <random>
#include <span>
#include <vector>

#include "chain/nr/denoiseFrame.h"
#include "chain/nr/frameFeatures.h"
#include "chain/nr/noiseSuppressor.h"

#include "allocationCounter.h"

namespace {

constexpr std::size_t frame = vc::nr::frameSize;
constexpr double frameSeconds = static_cast<double>(frame) / 48000;

// Ten seconds of a voiced sound (a 150 Hz pulse train through a resonance) in white noise,
// full scale about 0.5, so every frame is analysed and the network runs.
std::vector<float> voiceInNoise() {
  std::mt19937 rng(7);
  std::normal_distribution<float> noise(0.0f, 0.05f);
  std::vector<float> x(48000 * 10);
  float y1 = 0, y2 = 0;
  const double r = 0.97, w = 2 * 3.141592653589793 * 700 / 48000;
  for (std::size_t n = 0; n < x.size(); ++n) {
    const float pulse = n % 320 == 0 ? 1.0f : 0.0f;
    const float y = pulse + static_cast<float>(2 * r * std::cos(w)) * y1 - static_cast<float>(r * r) * y2;
    y2 = y1;
    y1 = y;
    x[n] = 0.05f * y + noise(rng);
  }
  return x;
}

void report(benchmark::State& state, long allocsBefore) {
  const auto frames = static_cast<double>(state.iterations());
  state.SetItemsProcessed(state.iterations() * static_cast<long>(frame));
  state.counters["core_pct"] = benchmark::Counter(frames * frameSeconds / 100,
                                                  benchmark::Counter::kIsRate | benchmark::Counter::kInvert);
  state.counters["allocs_per_frame"] = static_cast<double>(allocations.load() - allocsBefore) / frames;
}

void BM_denoiseFrame(benchmark::State& state) {
  auto x = voiceInNoise();
  for (float& v : x) v *= 32000;
  auto st = vc::nr::createDenoiseState();
  std::array<float, frame> out;
  std::size_t at = 0;
  auto next = [&] {
    const std::span<const float, frame> in(x.data() + at, frame);
    at = (at + frame) % (x.size() - frame);
    return in;
  };
  for (int warm = 0; warm < 4; ++warm) vc::nr::denoiseFrame(*st, out, next(), 100);
  const long before = allocations.load();
  for (auto _ : state) benchmark::DoNotOptimize(vc::nr::denoiseFrame(*st, out, next(), 100));
  report(state, before);
}
BENCHMARK(BM_denoiseFrame);

void BM_frameFeatures(benchmark::State& state) {
  const auto x = voiceInNoise();
  auto st = vc::nr::createDenoiseState();
  std::array<float, frame> in;
  std::array<vc::complexFloat, vc::nr::binCount> X, P;
  std::array<float, vc::nr::bandCount> Ex, Ep, Exp;
  std::array<float, vc::nr::featureCount> features;
  std::size_t at = 0;
  const long before = allocations.load();
  for (auto _ : state) {
    std::copy_n(x.begin() + static_cast<long>(at), frame, in.begin());
    at = (at + frame) % (x.size() - frame);
    benchmark::DoNotOptimize(
        vc::nr::computeFrameFeatures(*st, X, P, Ex, Ep, Exp, features, in, vc::nr::silenceThreshold));
  }
  report(state, before);
}
BENCHMARK(BM_frameFeatures);

void BM_computeRnn(benchmark::State& state) {
  vc::nr::networkState rnn;
  std::array<float, vc::nr::featureCount> features;
  std::mt19937 rng(3);
  std::normal_distribution<float> g(0.0f, 1.0f);
  for (float& f : features) f = g(rng);
  std::array<float, vc::nr::bandCount> gains;
  float vad;
  const long before = allocations.load();
  for (auto _ : state) {
    vc::nr::computeRnn(rnn, gains, vad, features);
    benchmark::DoNotOptimize(gains.data());
  }
  report(state, before);
}
BENCHMARK(BM_computeRnn);

// The channel's call: one 512-sample block, scaled in and out.
void BM_noiseSuppressorBlock(benchmark::State& state) {
  const auto x = voiceInNoise();
  vc::noiseSuppressor ns;
  std::vector<float> block(frame);
  std::size_t at = 0;
  for (int warm = 0; warm < 4; ++warm) ns.process(block, false, 100);
  const long before = allocations.load();
  for (auto _ : state) {
    std::copy_n(x.begin() + static_cast<long>(at), frame, block.begin());
    at = (at + frame) % (x.size() - frame);
    ns.process(block, false, 100);
    benchmark::DoNotOptimize(block.data());
  }
  report(state, before);
}
BENCHMARK(BM_noiseSuppressorBlock);

}  // namespace

BENCHMARK_MAIN();
