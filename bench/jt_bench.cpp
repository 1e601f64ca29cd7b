// The JT mode's costs per 512-sample block as the channel calls it: recording a period (the
// clock moving with the samples, so periods end and saves start as on the air), sending tones
// with and without Gaussian smoothing, and writing one 15-s slot's WAV (on the save's own
// thread in the mode). jt9 decoding an FT8 slot gives the scale. Items are 48 kHz samples:
// 48000 items a second of audio.
#include <benchmark/benchmark.h>

#include <unistd.h>

#include <atomic>
#include <cstdlib>
#include <filesystem>
#include <memory>
#include <random>
#include <string>
#include <vector>

#include "modes/jt/JTModDemod.h"
#include "modes/jt/slotFiles.h"
#include "platform/utcClock.h"

namespace vc {
struct jtProbe {
  static void send(JTModDemod& m, buff<float> tones) {
    m.message_ = std::move(tones);
    m.symbolIndex_ = -1;
    m.symbolCountdown_ = 0;
    m.sampleCounter_ = 0;
    m.toneSamples_ = m.samplesPerSymbol.get();
  }
};
}  // namespace vc

namespace {

using vc::buff;
using vc::complexFloat;

constexpr std::size_t block = 512;

class steppedClock : public vc::platform::utcClock {
 public:
  int64_t now100ns() const noexcept override { return t.load(); }
  std::atomic<int64_t> t{17975412000000000};
};

struct scratchDir {
  std::string path;
  scratchDir() {
    char pattern[] = "/tmp/vc_jt_bench_XXXXXX";
    path = mkdtemp(pattern);
  }
  ~scratchDir() { std::filesystem::remove_all(path); }
};

buff<complexFloat> noise() {
  std::mt19937 rng(1);
  std::normal_distribution<float> g(0.0f, 0.3f);
  buff<complexFloat> b(block);
  for (auto& v : b) v = complexFloat(g(rng), g(rng));
  return b;
}

void record(benchmark::State& state, int32_t saveMode) {
  scratchDir dir;
  auto clock = std::make_shared<steppedClock>();
  vc::JTModDemod m(nullptr, clock);
  m.saveDirectory.clientSet(dir.path + "/");
  m.SaveMode.clientSet(saveMode);
  const buff<complexFloat> in = noise();
  int64_t samples = 0;
  for (auto _ : state) {
    benchmark::DoNotOptimize(m.demodulate(in).data);
    samples += block;
    clock->t = 17975412000000000 + samples * 10000000 / 48000;
  }
  state.SetItemsProcessed(state.iterations() * static_cast<int64_t>(block));
}

void BM_jtRecordWav(benchmark::State& state) { record(state, 0); }
BENCHMARK(BM_jtRecordWav);

void BM_jtRecordC2(benchmark::State& state) { record(state, 1); }
BENCHMARK(BM_jtRecordC2);

void transmit(benchmark::State& state, int32_t freqDevTable) {
  auto clock = std::make_shared<steppedClock>();
  vc::JTModDemod m(nullptr, clock);
  m.FreqDevTable.clientSet(freqDevTable);
  m.TaperSamples.clientSet(960);
  m.txFreq.clientSet(1500);
  // A message long enough that the benchmark never reaches its end.
  buff<float> tones(100000);
  for (std::size_t i = 0; i < tones.count; ++i) tones[i] = static_cast<float>(i * 5 % 8);
  vc::jtProbe::send(m, tones);
  const buff<complexFloat> mic(block);
  buff<complexFloat> out(block);
  for (auto _ : state) {
    m.modulate(mic, out);
    benchmark::DoNotOptimize(out.data);
  }
  state.SetItemsProcessed(state.iterations() * static_cast<int64_t>(block));
}

void BM_jtTransmitPureTones(benchmark::State& state) { transmit(state, 0); }
BENCHMARK(BM_jtTransmitPureTones);

void BM_jtTransmitSmoothedBT2(benchmark::State& state) { transmit(state, 2); }
BENCHMARK(BM_jtTransmitSmoothedBT2);

// One 15-s slot at the defaults: 151200 samples.
void BM_jtWriteWavSlot(benchmark::State& state) {
  scratchDir dir;
  std::vector<float> slot(151200);
  std::mt19937 rng(2);
  std::normal_distribution<float> g(0.0f, 0.3f);
  for (auto& v : slot) v = g(rng);
  for (auto _ : state) benchmark::DoNotOptimize(vc::saveSlot(dir.path + "/slot.wav", slot, 1.5f, 0.24, false, 7.074, 12000));
}
BENCHMARK(BM_jtWriteWavSlot)->Unit(benchmark::kMillisecond);

// For scale: jt9 decoding an FT8 slot from ft8sim (a process start included).
void BM_jt9DecodeFt8Slot(benchmark::State& state) {
  scratchDir dir;
  const std::string sim = "cd " + dir.path + " && ft8sim 'CQ K1ABC FN42' 1500 0 0 0 1 -10 >/dev/null 2>&1";
  if (std::system(sim.c_str()) != 0) {
    state.SkipWithError("ft8sim failed");
    return;
  }
  const std::string decode = "cd " + dir.path + " && jt9 -8 000000_000001.wav >/dev/null 2>&1";
  for (auto _ : state) benchmark::DoNotOptimize(std::system(decode.c_str()));
}
BENCHMARK(BM_jt9DecodeFt8Slot)->Unit(benchmark::kMillisecond)->Iterations(5);

}  // namespace

BENCHMARK_MAIN();
