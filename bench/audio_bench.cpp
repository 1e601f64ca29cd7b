// The sound path a channel runs per block: writeOutputAudio plus the device callback's work for
// each 256-frame buffer, and micInput::read. Reported in nanoseconds per frame.
#include <benchmark/benchmark.h>

#include <cmath>
#include <vector>

#include "chain/audioOutputStream.h"
#include "chain/fakeAudioBackend.h"
#include "chain/micInput.h"

namespace {

using vc::test::fakeAudioBackend;

// Seconds per frame; Google Benchmark prints it with its unit (ns, us).
void perFrame(benchmark::State& state, int64_t frames) {
  // kIsRate divides the frames by the elapsed time and kInvert turns that over: 1,000,000 frames
  // in 0.02 s give 20 ns.
  state.counters["per_frame"] =
      benchmark::Counter(static_cast<double>(frames), benchmark::Counter::kIsRate | benchmark::Counter::kInvert);
}

void BM_outputPath(benchmark::State& state) {
  const bool trackRate = state.range(0) != 0;
  const bool keyed = state.range(1) != 0;
  // Declared first so that it is destroyed last, after the catalogue and the stream built on it.
  fakeAudioBackend backend;
  backend.devices = {{"card", 0, 2}};
  vc::AudioProvider catalogue(backend);
  catalogue.enumerate();
  vc::audioOutputStream out(&catalogue);
  out.reopen(0);
  vc::buff<float> block(256);
  for (std::size_t k = 0; k < block.count; ++k) block[k] = static_cast<float>(std::sin(0.05 * k));
  std::vector<float> device(2 * 256);
  double dac = 0.0;
  // Forty untimed rounds, 10240 frames or about 213 ms, take the stream past its start with the
  // key not yet set. Both clocks move on by one buffer per round: dac in seconds (256 / 48000,
  // about 5.33 ms) and now in nanoseconds.
  for (int i = 0; i < 40; ++i) {
    out.writeOutputAudio(block, trackRate, false);
    backend.playOutput(*backend.last, device, dac);
    dac += 256 / 48000.0;
    backend.now += fakeAudioBackend::nsForTicks(256);
  }
  out.cwKeyDown = keyed ? 1 : 0;
  int64_t frames = 0;
  for (auto _ : state) {
    out.writeOutputAudio(block, trackRate, false);
    backend.playOutput(*backend.last, device, dac);
    dac += 256 / 48000.0;
    backend.now += fakeAudioBackend::nsForTicks(256);
    benchmark::DoNotOptimize(device.data());
    frames += 256;
  }
  perFrame(state, frames);
}
BENCHMARK(BM_outputPath)->ArgsProduct({{0, 1}, {0, 1}})->ArgNames({"trackRate", "keyed"});

void BM_micInputRead(benchmark::State& state) {
  fakeAudioBackend backend;
  backend.devices = {{"mic", 1, 0, {static_cast<double>(state.range(0))}, {}}};
  vc::AudioProvider catalogue(backend);
  catalogue.enumerate();
  vc::micInput mic(&catalogue);
  mic.setDevice(1);
  // Taken after setDevice, so that it is the stream that call opened.
  auto* stream = backend.last;
  std::vector<float> captured(512, 0.25f);
  vc::buff<float> out(512);
  // Queues 16 * 512 = 8192 frames before the first read, so the timed loop starts with a backlog.
  for (int i = 0; i < 16; ++i) backend.feedInput(*stream, captured);
  int64_t frames = 0;
  for (auto _ : state) {
    backend.feedInput(*stream, captured);
    backend.now += 10000000;
    mic.read(out);
    benchmark::DoNotOptimize(out.data);
    // Counts the frames asked of read, not those captured; the cost of feeding the stream is in
    // the time as well.
    frames += 512;
  }
  perFrame(state, frames);
}
BENCHMARK(BM_micInputRead)->Arg(48000)->Arg(44100)->ArgName("rate");

}  // namespace

BENCHMARK_MAIN();
