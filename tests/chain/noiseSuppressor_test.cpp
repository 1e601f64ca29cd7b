// The channel's noise-suppression step. Its frame rules: whole frames (mono, or each channel of
// interleaved stereo) are denoised in place, any other block lengths through a one-frame delay
// line, with the same bits as frames run straight through denoiseFrame with the 32000 and
// 1/32000 scaling. And on real speech from espeak-ng mixed by sox with white noise and with
// bursts of noise (static crashes): how far the noise in the pauses goes down and how little
// the speech does.
#include "chain/nr/noiseSuppressor.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <latch>
#include <numbers>
#include <random>
#include <string>
#include <thread>
#include <vector>

#include "chain/nr/denoiseFrame.h"
#include "pythonOracle.h"

namespace {

using vc::noiseSuppressor;
using namespace vc::nr;

constexpr std::size_t frame = frameSize;

std::vector<float> voiceInNoise(std::size_t n, double f0, unsigned seed) {
  std::mt19937 rng(seed);
  std::normal_distribution<float> noise(0.0f, 0.01f);
  std::vector<float> x(n);
  for (std::size_t i = 0; i < n; ++i) {
    double v = 0;
    for (int h = 1; h * f0 < 6000; ++h)
      v += std::cos(2 * std::numbers::pi * f0 * h * static_cast<double>(i) / 48000 + h) / h;
    x[i] = static_cast<float>(0.1 * v) + noise(rng);
  }
  return x;
}

// Frames straight through denoiseFrame, scaled as the channel scales them.
std::vector<float> straightThrough(const std::vector<float>& x, float amount) {
  auto st = createDenoiseState();
  std::vector<float> y(x.size());
  std::array<float, frame> f;
  for (std::size_t at = 0; at + frame <= x.size(); at += frame) {
    for (std::size_t i = 0; i < frame; ++i) f[i] = x[at + i] * 32000.0f;
    denoiseFrame(*st, f, f, amount);
    for (std::size_t i = 0; i < frame; ++i) y[at + i] = f[i] * 3.125e-05f;
  }
  return y;
}

TEST(noiseSuppressor, wholeFramesGoInPlaceAndOtherBlocksThroughOneFrameOfDelay) {
  constexpr std::size_t n = 24 * frame;
  const auto left = voiceInNoise(n, 170, 1);
  const auto right = voiceInNoise(n, 230, 2);
  const auto wantLeft = straightThrough(left, 80);
  const auto wantRight = straightThrough(right, 80);

  const struct {
    bool stereo;
    std::vector<std::size_t> blocks;  // samples per call (both channels), repeated
    std::size_t delay;
  } cases[] = {
      {false, {512}, 0},
      {false, {1024}, 0},
      {false, {2048, 512}, 0},
      {false, {256}, 512},
      {false, {300}, 512},
      {false, {1}, 512},
      {false, {700, 100, 1000, 3, 2000}, 512},
      // Once delayed, whole frames keep the delay: the stream never jumps.
      {false, {300, 512, 1024}, 512},
      {true, {1024}, 0},
      {true, {4096}, 0},
      {true, {600}, 512},
      {true, {2, 1022, 2048}, 512},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(testing::Message() << (c.stereo ? "stereo" : "mono") << " first block " << c.blocks[0]);
    const std::size_t channels = c.stereo ? 2 : 1;
    std::vector<float> audio(n * channels);
    for (std::size_t i = 0; i < n; ++i) {
      audio[i * channels] = left[i];
      if (c.stereo) audio[i * channels + 1] = right[i];
    }
    noiseSuppressor ns;
    for (std::size_t at = 0, b = 0; at < audio.size(); b = (b + 1) % c.blocks.size()) {
      const std::size_t len = std::min(c.blocks[b], audio.size() - at);
      ns.process(std::span<float>(audio.data() + at, len), c.stereo, 80);
      at += len;
    }
    for (std::size_t i = 0; i < n; ++i) {
      const float l = i < c.delay ? 0.0f : wantLeft[i - c.delay];
      ASSERT_EQ(audio[i * channels], l) << "left " << i;
      if (c.stereo) {
        const float r = i < c.delay ? 0.0f : wantRight[i - c.delay];
        ASSERT_EQ(audio[i * channels + 1], r) << "right " << i;
      }
    }
  }
}

TEST(noiseSuppressor, channelsOnSeveralThreadsAtOnceGiveTheBitsOfOneAtATime) {
  // The shared tables are first made by whichever channel gets there first.
  constexpr std::size_t n = 16 * frame;
  constexpr int channels = 4;
  std::vector<std::vector<float>> inputs, outputs(channels);
  for (int c = 0; c < channels; ++c) inputs.push_back(voiceInNoise(n, 150 + 20 * c, 10 + c));
  {
    std::vector<std::thread> threads;
    std::latch start(channels);
    for (int c = 0; c < channels; ++c)
      threads.emplace_back([&, c] {
        auto x = inputs[c];
        noiseSuppressor ns;
        start.arrive_and_wait();
        for (std::size_t at = 0; at < n; at += frame) ns.process(std::span<float>(x.data() + at, frame), false, 90);
        outputs[c] = std::move(x);
      });
    for (auto& t : threads) t.join();
  }
  for (int c = 0; c < channels; ++c) EXPECT_EQ(outputs[c], straightThrough(inputs[c], 90)) << c;
}

TEST(noiseSuppressor, unpairedLastSampleOfAStereoBlockIsLeftAlone) {
  noiseSuppressor ns;
  std::vector<float> audio(1025, 0.25f);
  ns.process(audio, true, 100);
  EXPECT_EQ(audio.back(), 0.25f);
  std::vector<float> one{0.5f};
  ns.process(one, true, 100);
  EXPECT_EQ(one[0], 0.5f);
}

// Speech from espeak-ng with pauses, mixed by sox with noise, read back as 48 kHz float samples.
class noisySpeech : public testing::Test {
 protected:
  static void SetUpTestSuite() {
    char pattern[] = "/tmp/vc_nr_XXXXXX";
    ASSERT_NE(mkdtemp(pattern), nullptr);
    dir_ = pattern;
    const std::string script =
        "set -e; cd " + dir_ + "\n"
        "espeak-ng -v en-us -s 140 -w s1.wav 'Noise suppression keeps the voice and takes away the hiss.'\n"
        "espeak-ng -v en-us -s 140 -w s2.wav 'Seventy three from the station on forty metres, over.'\n"
        "for s in s1 s2; do sox $s.wav -r 48000 -c 1 -e float -b 32 $s-48.wav norm -6 pad 1.2 0.8; done\n"
        "sox s1-48.wav s2-48.wav speech.wav\n"
        "d=$(soxi -D speech.wav)\n"
        // White noise band-limited to 17 kHz, about 15 dB under the speech.
        "sox -R -n -r 48000 -c 1 -e float -b 32 white.wav synth $d whitenoise vol 0.05 sinc -17000\n"
        // Static crashes: 5 ms bursts of white noise, 8 a second.
        "sox -R -n -r 48000 -c 1 -e float -b 32 bursts.wav synth $d whitenoise vol 0.2 synth $d square amod 8 0 0 4\n"
        "sox -m -v 1 speech.wav -v 1 bursts.wav bursts-mix.wav\n"
        "sox -m -v 1 speech.wav -v 1 white.wav white-mix.wav\n"
        "for f in speech white-mix bursts-mix; do sox $f.wav -t f32 $f.raw; done\n";
    ASSERT_EQ(std::system(script.c_str()), 0) << "espeak-ng and sox (tools/install-deps.sh)";
  }
  static void TearDownTestSuite() {
    std::error_code ec;
    std::filesystem::remove_all(dir_, ec);
  }

  static std::vector<float> read(const std::string& name) {
    std::ifstream in(dir_ + "/" + name + ".raw", std::ios::binary | std::ios::ate);
    std::vector<float> v(static_cast<std::size_t>(in.tellg()) / sizeof(float));
    in.seekg(0);
    in.read(reinterpret_cast<char*>(v.data()), static_cast<std::streamsize>(v.size() * sizeof(float)));
    v.resize(v.size() / frame * frame);
    return v;
  }

  static std::vector<float> suppress(std::vector<float> x, float amount) {
    noiseSuppressor ns;
    for (std::size_t at = 0; at < x.size(); at += frame) ns.process(std::span<float>(x.data() + at, frame), false, amount);
    return x;
  }

  struct levels {
    double noiseReductionDb;  // in the pauses: input over output
    double speechChangeDb;    // where the speech is loud: output over clean speech
  };

  // Frames are judged on the clean speech: pauses where it is exactly silent, speech where a
  // frame's energy is within 20 dB of the loudest. The output lags by one frame; the first
  // 0.4 s let the network settle.
  static std::vector<double> frameEnergies(const std::vector<float>& x) {
    std::vector<double> energy(x.size() / frame, 0.0);
    for (std::size_t f = 0; f < energy.size(); ++f)
      for (std::size_t i = 0; i < frame; ++i) energy[f] += double(x[f * frame + i]) * x[f * frame + i];
    return energy;
  }

  static levels measure(const std::vector<float>& clean, const std::vector<float>& mix,
                        const std::vector<float>& out) {
    const auto energy = frameEnergies(clean);
    const std::size_t frames = energy.size();
    const double loudest = *std::max_element(energy.begin(), energy.end());
    double pauseIn = 0, pauseOut = 0, speechClean = 0, speechOut = 0;
    for (std::size_t f = 40; f + 1 < frames; ++f) {
      for (std::size_t i = 0; i < frame; ++i) {
        const double in = mix[f * frame + i], ref = clean[f * frame + i], y = out[(f + 1) * frame + i];
        if (energy[f] == 0) {
          pauseIn += in * in;
          pauseOut += y * y;
        } else if (energy[f] > loudest / 100) {
          speechClean += ref * ref;
          speechOut += y * y;
        }
      }
    }
    EXPECT_GT(pauseIn, 0);
    EXPECT_GT(speechClean, 0);
    return {10 * std::log10(pauseIn / pauseOut), 10 * std::log10(speechOut / speechClean)};
  }

  static std::string dir_;
};

std::string noisySpeech::dir_;

TEST_F(noisySpeech, whiteNoiseInThePausesGoesDownAndTheSpeechStays) {
  const auto clean = read("speech");
  const auto mix = read("white-mix");
  std::vector<double> reduction;
  for (float amount : {0.0f, 50.0f, 100.0f}) {
    const auto m = measure(clean, mix, suppress(mix, amount));
    std::printf("white noise, amount %3.0f: noise in pauses %+.1f dB, speech %+.1f dB\n", amount,
                -m.noiseReductionDb, m.speechChangeDb);
    reduction.push_back(m.noiseReductionDb);
    if (amount == 100) {
      EXPECT_GT(m.noiseReductionDb, 15.0);
      EXPECT_GT(m.speechChangeDb, -3.0);
    }
  }
  EXPECT_NEAR(reduction[0], 0.0, 0.2);

  // The network's voice probability, straight from the frame step: high where the speech is
  // loud, low in the pauses.
  auto st = createDenoiseState();
  double speechVad = 0, pauseVad = 0;
  int speechFrames = 0, pauseFrames = 0;
  const auto loudness = frameEnergies(clean);
  const double loudest = *std::max_element(loudness.begin(), loudness.end());
  std::array<float, frame> f;
  for (std::size_t k = 0; k < loudness.size(); ++k) {
    for (std::size_t i = 0; i < frame; ++i) f[i] = 32000 * mix[k * frame + i];
    const float p = denoiseFrame(*st, f, f, 100);
    if (k < 40) continue;
    if (loudness[k] == 0) {
      pauseVad += p;
      ++pauseFrames;
    } else if (loudness[k] > loudest / 100) {
      speechVad += p;
      ++speechFrames;
    }
  }
  std::printf("voice probability: speech %.2f, pauses %.2f\n", speechVad / speechFrames, pauseVad / pauseFrames);
  EXPECT_GT(speechVad / speechFrames, 0.7);
  EXPECT_LT(pauseVad / pauseFrames, 0.2);
  EXPECT_GT(reduction[1], reduction[0] + 2);
  EXPECT_GT(reduction[2], reduction[1] + 2);
}

TEST_F(noisySpeech, staticCrashesInThePausesGoDownAndTheSpeechStays) {
  const auto clean = read("speech");
  const auto mix = read("bursts-mix");
  const auto m = measure(clean, mix, suppress(mix, 100));
  std::printf("noise bursts: noise in pauses %+.1f dB, speech %+.1f dB\n", -m.noiseReductionDb, m.speechChangeDb);
  EXPECT_GT(m.noiseReductionDb, 4.0);
  EXPECT_GT(m.speechChangeDb, -3.0);
}

TEST_F(noisySpeech, amountZeroLeavesTheSignalAsItWasOneFrameLater) {
  // As it was after the input high-pass, which always runs.
  const auto mix = read("white-mix");
  const auto out = suppress(mix, 0);
  vc::test::pythonOracle py;
  py.input(mix);
  py.input(out);
  const auto r = py.run(
      "x, y = load(0), load(1)\n"
      "ref = ss.lfilter([1, -2, 1], [1, -1.99599, 0.996], x)\n"
      "e = y[1024:] - ref[512:-512]\n"
      "save([10 * np.log10(np.mean(e ** 2) / np.mean(ref ** 2))])");
  std::printf("amount 0: difference from the high-passed input one frame earlier %.1f dB\n", r[0]);
  EXPECT_LT(r[0], -60.0);
}

}  // namespace
