// A channel's receive processing end to end inside the engine: IQ chunks of a test radio through
// the down-converter, resampler, filter, a plain demodulator and the AGC into the newAudio event,
// with the meters, the ADC combining, the IQ forwarding, VOX and inputs that are not sound.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <functional>
#include <limits>

#include "channelRig.h"
#include "eventually.h"
#include "chain/channelPlan.h"
#include "chain/filterDesign.h"
#include "pythonOracle.h"

extern "C" {
void Radio_setValidBandwidthRatio(void*, double);
void Radio_setTransceiverOffset(void*, int64_t);
void Radio_release(void*);
}

namespace {

using vc::complexFloat;
using vc::test::channelRig;
using vc::test::heard;
using vc::test::plainMode;
using vc::test::toneIQ;

// Frequency of the strongest tone in 48 kHz audio and its signal-to-noise ratio in dB within
// 300...2700 Hz, measured by numpy.
std::pair<double, double> toneAndSnr(const std::vector<float>& audio) {
  vc::test::pythonOracle oracle;
  oracle.input(audio);
  const auto r = oracle.run(R"(
a = load(0); fs = 48000.0
a = a - a.mean()
w = np.hanning(len(a))
P = np.abs(np.fft.rfft(a * w)) ** 2
f = np.fft.rfftfreq(len(a), 1 / fs)
inband = (f > 300) & (f < 2700)
k = np.argmax(np.where(inband, P, 0))
y0, y1, y2 = np.log(P[k - 1:k + 2])
peak = f[k] + 0.5 * (y0 - y2) / (y0 - 2 * y1 + y2) * (f[1] - f[0])
tone = P[k - 6:k + 7].sum()
quiet = (f > 400) & (f < 2600) & (np.abs(f - f[k]) > 40)
noise = P[quiet].mean() * np.count_nonzero(inband)
save([peak, 10 * np.log10(tone / noise)])
)");
  return {r[0], r[1]};
}

struct rateCase {
  int32_t rate;
  int32_t decimation, up, down;
};

TEST(receivePlan, decimationPlans) {
  const std::vector<std::pair<std::pair<int32_t, int32_t>, vc::receivePlan>> cases = {
      {{384000, 48000}, {true, 8, 1, 1}},      // a 4096-sample chunk is one block
      {{2000000, 48000}, {true, 32, 96, 125}}, // rational after five halvings
      {{250000, 48000}, {true, 4, 96, 125}},
      {{1536000, 48000}, {true, 32, 1, 1}},
      {{48000, 48000}, {true, 1, 1, 1}},
      {{96000, 24000}, {true, 4, 1, 1}},
      {{192000, 12000}, {true, 16, 1, 1}},
      {{44100, 48000}, {false, 0, 1, 1}},      // slower than the mode
      {{0, 48000}, {false, 0, 1, 1}},
      {{48000, 0}, {false, 0, 1, 1}},
      {{-48000, 48000}, {false, 0, 1, 1}},
  };
  for (const auto& [rates, want] : cases) {
    const auto got = vc::receivePlanFor(rates.first, rates.second);
    EXPECT_EQ(got.sufficient, want.sufficient) << rates.first << " -> " << rates.second;
    EXPECT_EQ(got.decimation, want.decimation) << rates.first << " -> " << rates.second;
    EXPECT_EQ(got.up, want.up) << rates.first << " -> " << rates.second;
    EXPECT_EQ(got.down, want.down) << rates.first << " -> " << rates.second;
  }
}

// A tone 1 kHz above the dial comes out as 1 kHz audio at the signal-to-noise ratio the input
// has in the 2.4 kHz pass band, at power-of-two and rational rate plans alike.
TEST(channelReceive, aToneAboveTheDialIsHeardAtItsFrequencyWithTheInputsSnr) {
  for (const int32_t rate : {48000, 384000, 250000, 2000000}) {
    SCOPED_TRACE(rate);
    channelRig rig(rate);
    vtrx_setRxFilter(rig.h, 300, 2700);
    vtrx_setvfo(rig.h, 7101000);
    vtrx_setSendAudio(rig.h, true);
    rig.fixedGain();
    rig.settle();
    const double offset = 7102000.0 - static_cast<double>(rig.centre());
    const double a = 0.01, noisePower = 1e-4 * rate / 384000.0;
    // Noise power per Hz is the same at every rate: the expected ratio is a² / (noise in 2400 Hz).
    const double expected = 10 * std::log10(a * a / (noisePower * 2400.0 / rate));
    rig.feed(toneIQ(static_cast<std::size_t>(rate) * 2, offset, a, rate, noisePower));
    auto audio = heard::now().allAudio();
    ASSERT_GT(audio.size(), 48000u * 3 / 2);
    audio.erase(audio.begin(), audio.begin() + 9600);  // the filters' start
    const auto [f, snr] = toneAndSnr(audio);
    EXPECT_NEAR(f, 1000.0, 0.5);
    EXPECT_NEAR(snr, expected, 1.0);
    std::cout << "rate " << rate << ": tone " << f << " Hz, SNR " << snr << " dB (input " << expected << " dB)\n";
  }
}

TEST(channelReceive, aChunkOf4096At384kHzMakesOneBlockAndSlowerInputMakesNone) {
  {
    channelRig rig(384000);
    vtrx_setSendAudio(rig.h, true);
    rig.settle();
    for (int n = 1; n <= 3; ++n) {
      rig.onChannel([&] {
        rig.channel->processRxChunk(vc::buff<complexFloat>(4096, complexFloat(0.1f, 0.0f)), 7100000, 384000, {}, 0.0, 0);
      });
      rig.drain();
      EXPECT_EQ(heard::now().audio.size(), static_cast<std::size_t>(n));
    }
  }
  {
    channelRig rig(44100);
    vtrx_setSendAudio(rig.h, true);
    vtrx_setforegroundDisplay(rig.h, true);
    vtrx_bindbandwidthSufficient(rig.h, [](bool v) { heard::now().ptt.push_back(v); });
    rig.settle();
    rig.feed(toneIQ(512 * 8, 1000, 0.1, 44100));
    EXPECT_TRUE(heard::now().audio.empty());
    EXPECT_EQ(heard::now().spectra.size(), 2u);  // 4096 samples: two spectra of 2048
    EXPECT_EQ(heard::now().ptt, std::vector<bool>{false});
  }
}

// The meter every 18th block: 10 log10(10 P) of the block's largest power, in double.
TEST(channelReceive, signalStrengthOfZerosAndOfTones) {
  const std::vector<std::pair<double, double>> cases = {{0.0, -1800.0}, {1.0, 10.0}, {0.1, -10.0}, {0.001, -50.0}};
  for (const auto& [amplitude, dB] : cases) {
    SCOPED_TRACE(amplitude);
    channelRig rig(48000);
    vtrx_bindsignalStrength(rig.h, vc::test::onStrength);
    rig.settle();
    // A tone well inside the -3000...3000 Hz filter, past the filter's start.
    rig.feed(toneIQ(512 * 40, 500, amplitude, 48000));
    // Blocks 18 and 36; a value is only sent when it changes.
    const auto strength = heard::now().strength;
    ASSERT_FALSE(strength.empty());
    EXPECT_NEAR(strength.back(), dB, amplitude == 0.0 ? 0.0 : 0.05);
  }
}

// TuningValid at the meter: the passband, widened by 1000 Hz each side, within the receiver's
// centre (plus the offset) +- trunc(rate x ratio / 2). Each step changes one thing the answer
// depends on; the expectations are worked by hand for a 48 kHz receiver that follows the dial.
TEST(channelReceive, tuningValidFollowsRatioFilterAndOffset) {
  struct step {
    const char* change;
    std::function<void(void* radio, void* channel)> apply;
    bool valid;
  };
  const std::vector<step> steps = {
      {"defaults: +-4000 within +-22800", [](void*, void*) {}, true},
      {"ratio 0.1: +-2400", [](void* r, void*) { Radio_setValidBandwidthRatio(r, 0.1); }, false},
      {"ratio 0.5: +-12000", [](void* r, void*) { Radio_setValidBandwidthRatio(r, 0.5); }, true},
      {"filter +-11500: +-12500", [](void*, void* c) { vtrx_setRxFilter(c, -11500, 11500); }, false},
      {"filter +-11000: +-12000 reaches the edge", [](void*, void* c) { vtrx_setRxFilter(c, -11000, 11000); }, true},
      {"offset 50 kHz moves the band off the dial", [](void* r, void*) { Radio_setTransceiverOffset(r, 50000); }, false},
      {"a new dial brings the receiver over it", [](void*, void* c) { vtrx_setvfo(c, 7100001); }, true},
  };
  channelRig rig(48000);
  void* radioHandle = vc::newHandle(rig.radio);
  for (const auto& s : steps) {
    SCOPED_TRACE(s.change);
    s.apply(radioHandle, rig.h);
    rig.settle();
    // 18 blocks: one meter update.
    rig.feed(toneIQ(512 * 18, 500, 0.1, 48000));
    EXPECT_EQ(rig.onChannel([&] { return rig.channel->TuningValid.get(); }), s.valid);
  }
  Radio_release(radioHandle);
}

// Two ADCs are combined only when both chunks cover the same band at the same rate.
TEST(channelReceive, adcCombining) {
  struct adcCase {
    double gain, phase;
    int64_t secondCentre;
    int32_t secondLength;
    complexFloat expected;
  };
  const complexFloat x0(0.5f, 0.25f), x1(0.125f, -0.5f);
  const std::vector<adcCase> cases = {
      {0.0, 0.0, 7100000, 512, x0},
      {1.0, 0.0, 7100000, 512, x0 + x1},
      {2.0, 90.0, 7100000, 512, x0 + x1 * complexFloat(0.0f, 2.0f)},
      {1.0, 0.0, 7200000, 512, x0},  // other band: ADC 0 alone
      {1.0, 0.0, 7100000, 1024, x0}, // other length: ADC 0 alone
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.gain);
    channelRig rig(48000);
    vtrx_setADCs(rig.h, 3);
    vtrx_setADC1Gain(rig.h, c.gain);
    vtrx_setADC1Phase(rig.h, c.phase);
    vtrx_setSendIQ(rig.h, true);
    rig.settle();
    rig.onChannel([&] {
      rig.channel->processRxChunk(vc::buff<complexFloat>(512, x0), 7100000, 48000, {}, 0.0, 0);
      rig.channel->processRxChunk(vc::buff<complexFloat>(static_cast<uint64_t>(c.secondLength), x1), c.secondCentre,
                                  48000, {}, 0.0, 1);
    });
    rig.drain();
    ASSERT_EQ(heard::now().chunks.size(), 1u);
    const auto& got = heard::now().chunks[0];
    EXPECT_EQ(got.samples.size(), 512u);
    EXPECT_NEAR(got.samples[7].real(), c.expected.real(), 1e-6);
    EXPECT_NEAR(got.samples[7].imag(), c.expected.imag(), 1e-6);
    EXPECT_EQ(got.centre, 7100000.0);
  }
}

TEST(channelReceive, anOwnedChannelOnlyForwardsIQ) {
  for (const bool sendIQ : {true, false}) {
    channelRig rig(48000);
    vtrx_setOwnerID(rig.h, 1);
    vtrx_setSendIQ(rig.h, sendIQ);
    vtrx_setSendAudio(rig.h, true);
    rig.settle();
    rig.feed(toneIQ(512 * 4, 1000, 0.1, 48000));
    EXPECT_EQ(heard::now().chunks.size(), sendIQ ? 4u : 0u);
    EXPECT_EQ(heard::now().audio.size(), sendIQ ? 0u : 4u);
  }
}

TEST(channelReceive, aDialBeyondTheBandGivesSilence) {
  channelRig rig(48000);
  vtrx_bindsignalStrength(rig.h, vc::test::onStrength);
  vtrx_setSendAudio(rig.h, true);
  rig.settle();
  // Chunks of a receiver 24 kHz away from the dial: half the rate.
  const auto far = toneIQ(512, -24000, 0.5, 48000);
  vc::buff<complexFloat> chunk(512);
  std::copy(far.begin(), far.end(), chunk.begin());
  for (int i = 0; i < 20; ++i) {
    rig.onChannel([&] { rig.channel->processRxChunk(chunk, 7100000 + 24000, 48000, {}, 0.0, 0); });
    rig.drain();
  }
  ASSERT_EQ(heard::now().audio.size(), 20u);
  for (float v : heard::now().allAudio()) ASSERT_EQ(v, 0.0f);
  EXPECT_EQ(heard::now().strength.back(), -1800.0);
}

// Receive audio goes through the transmit AGC (silent by default) for 29 blocks after ptt.
TEST(channelReceive, afterPttTheReceiveAudioReturnsAtTheThirtiethBlock) {
  channelRig rig(48000);
  vtrx_setSendAudio(rig.h, true);
  rig.fixedGain();
  vtrx_setptt(rig.h, true);
  rig.settle();
  rig.feed(toneIQ(512 * 4, 1000, 0.5, 48000));
  EXPECT_TRUE(heard::now().audio.empty());  // no newAudio while transmitting
  vtrx_setptt(rig.h, false);
  rig.settle();
  rig.feed(toneIQ(512 * 35, 1000, 0.5, 48000));
  const auto blocks = heard::now().audio;
  ASSERT_EQ(blocks.size(), 35u);
  for (std::size_t b = 0; b < blocks.size(); ++b) {
    const float peak = *std::max_element(blocks[b].begin(), blocks[b].end());
    if (b < 29)
      EXPECT_EQ(peak, 0.0f) << b;
    else
      EXPECT_GT(peak, 0.3f) << b;
  }
}

// A mode whose rate changes gets its receive filter redesigned at the new rate.
TEST(channelReceive, aModeRateChangeRedesignsTheFilter) {
  auto mode = std::make_shared<plainMode>(vc::globalSyncTask());
  channelRig rig(384000, 7100000, mode);
  vtrx_setRxFilter(rig.h, 300, 2700);
  vtrx_setSendAudio(rig.h, true);
  rig.fixedGain();
  rig.settle();
  rig.onChannel([&] { mode->rate = 24000; });
  rig.feed(toneIQ(384000, 1500, 0.01, 384000));
  auto expected = vc::fftFilter(vc::designBandPass(300, 2700, 24000, 1536, 1536)).partitions;
  rig.onChannel([&] {
    EXPECT_EQ(vc::vtrxProbe(rig.channel).rxFilterRate(), 24000);
    for (std::size_t p = 0; p < expected.size(); ++p)
      EXPECT_TRUE(std::equal(expected[p].begin(), expected[p].end(), vc::vtrxProbe(rig.channel).rxFilter().partitions[p].begin()));
  });
}

// VOX keys above the threshold and lets go once the level has stayed at or below half of it for
// VoxHold seconds of input.
TEST(channelReceive, voxKeysAndReleases) {
  channelRig rig(48000);
  vtrx_setforegroundDisplay(rig.h, true);
  vtrx_setuseVox(rig.h, true);
  vtrx_setVoxThreshold(rig.h, 0.4);
  vtrx_setVoxHold(rig.h, 0.5);
  vtrx_bindptt(rig.h, vc::test::onPtt);
  rig.settle();
  auto& input = *rig.provider.inputs()[1];
  uint32_t word = 0;
  input.acquire(word);
  ASSERT_NE(rig.backend.last, nullptr);
  auto& device = *rig.backend.last;
  const auto chunk = toneIQ(512, 1000, 0.1, 48000);
  auto level = [&](float v) { rig.backend.feedInput(device, std::vector<float>(64, v)); };
  level(0.39f);
  rig.feed(chunk);
  EXPECT_FALSE(rig.channel->ptt.get());
  level(0.41f);
  rig.feed(chunk);
  EXPECT_TRUE(rig.channel->ptt.get());
  level(0.3f);  // above half the threshold: held
  for (int i = 0; i < 100; ++i) rig.feed(chunk);
  EXPECT_TRUE(rig.channel->ptt.get());
  level(0.1875f);
  int chunks = 0;
  while (rig.channel->ptt.get() && chunks < 100) {
    rig.feed(chunk);
    ++chunks;
  }
  // At or below half the threshold for 0.5 s of 512-sample chunks at 48 kHz: the 47th reaches it.
  EXPECT_EQ(chunks, 47);
  rig.drain();
  EXPECT_EQ(heard::now().ptt, (std::vector<bool>{true, false}));
}

// Samples that are not numbers, chunks of odd or no length, a mode faster than the radio and
// settings out of range: nothing crashes, nothing that is not a number stays, refusals are logged.
TEST(channelReceive, badInput) {
  auto mode = std::make_shared<plainMode>(vc::globalSyncTask());
  channelRig rig(48000, 7100000, mode);
  vtrx_setSendAudio(rig.h, true);
  vtrx_bindsignalStrength(rig.h, vc::test::onStrength);
  vtrx_setforegroundDisplay(rig.h, true);
  vtrx_setRxFilter(rig.h, 2700, 300);     // low above high
  vtrx_setRxFilter(rig.h, -90000, 90000); // beyond Nyquist
  rig.settle();
  const float nan = std::numeric_limits<float>::quiet_NaN();
  const float inf = std::numeric_limits<float>::infinity();
  std::vector<complexFloat> poisoned = toneIQ(512 * 4, 1000, 0.1, 48000);
  poisoned[100] = complexFloat(nan, 0.0f);
  poisoned[700] = complexFloat(0.0f, inf);
  poisoned[1500] = complexFloat(-inf, nan);
  rig.feed(poisoned);
  rig.onChannel([&] {
    rig.channel->processRxChunk({}, 7100000, 48000, {}, 0.0, 0);
    rig.channel->processRxChunk(vc::buff<complexFloat>(511, complexFloat(0.1f, 0.0f)), 7100000, 48000, {}, 0.0, 0);
    rig.channel->processRxChunk(vc::buff<complexFloat>(4097, complexFloat(0.1f, 0.0f)), 7100000, 384000, {}, 0.0, 0);
  });
  heard::now().clear();
  rig.feed(toneIQ(512 * 40, 1000, 0.1, 48000));
  for (float v : heard::now().allAudio()) ASSERT_TRUE(std::isfinite(v));
  for (const auto& s : heard::now().spectra)
    for (float v : s.bins) ASSERT_TRUE(std::isfinite(v));
  ASSERT_FALSE(heard::now().strength.empty());
  EXPECT_TRUE(std::isfinite(heard::now().strength.back()));
  EXPECT_GT(heard::now().strength.back(), -100.0);

  // A mode faster than the radio: no audio, the bandwidth is insufficient.
  rig.onChannel([&] { mode->rate = 96000; });
  heard::now().clear();
  rig.feed(toneIQ(512 * 4, 1000, 0.1, 48000));
  EXPECT_TRUE(heard::now().audio.empty());
  EXPECT_FALSE(rig.channel->bandwidthSufficient.get());

  // Refused settings keep their last value.
  const double nand = std::numeric_limits<double>::quiet_NaN();
  vtrx_setADC1Gain(rig.h, 2.0);
  vtrx_setADC1Gain(rig.h, nand);
  vtrx_setADC1Phase(rig.h, std::numeric_limits<double>::infinity());
  vtrx_setVoxThreshold(rig.h, -1.0);
  vtrx_setVoxHold(rig.h, nand);
  vtrx_setdrive(rig.h, 40);
  vtrx_setdrive(rig.h, 256);
  vtrx_setdrive(rig.h, -1);
  rig.settle();
  EXPECT_EQ(rig.channel->ADC1Gain.get(), 2.0);
  EXPECT_EQ(rig.channel->ADC1Phase.get(), 0.0);
  EXPECT_EQ(rig.channel->VoxThreshold.get(), 0.4);
  EXPECT_EQ(rig.channel->VoxHold.get(), 0.5);
  EXPECT_EQ(rig.channel->drive.get(), 40);
  const std::string path = vc::test::tempLogPathForUnit("channel");
  EXPECT_TRUE(vc::test::eventually([&] {
    const std::string log = vc::test::readFile(path);
    return log.find("vtrx ADC1Gain nan refused") != std::string::npos &&
           log.find("vtrx drive 256 refused") != std::string::npos;
  }));
}

}  // namespace
