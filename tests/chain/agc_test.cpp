// The gain stage's three ways of working, its attack, hang and decay, against values worked out
// by hand or in closed form.
#include "chain/agc.h"

#include <gtest/gtest.h>

#include <cmath>
#include <functional>
#include <vector>

namespace {

using vc::agc;
using vc::buff;

buff<float> block(std::vector<float> v) {
  buff<float> b(v.size());
  for (std::size_t i = 0; i < v.size(); ++i) b[i] = v[i];
  return b;
}
std::vector<float> values(const buff<float>& b) { return {b.begin(), b.end()}; }

// Each row runs on a stage of its own: settings prepares it, in goes through process() once with
// applyVolume and signalDb as given, and the result must equal out exactly.
struct gateCase {
  const char* name;
  std::function<void(agc&)> settings;
  bool applyVolume;
  float signalDb;
  std::vector<float> in, out;
};

TEST(agcStage, manualGainAndTheSquelchGateScaleAsSet) {
  const std::vector<gateCase> cases = {
      {"manual gain 1 decade multiplies by ten and clips", [](agc& a) { a.Enabled.clientSet(false); }, true, 0,
       {0.05f, -0.05f, 0.2f, -0.2f}, {0.5f, -0.5f, 1.0f, -1.0f}},
      {"manual gain 0 is unity times the volume, clipped", [](agc& a) {
         a.Enabled.clientSet(false);
         // ManualGain counts decades, so 0 means 10^0 = 1 and only the volume of 0.5 acts: 0.3
         // becomes 0.15, while 3.0 becomes 1.5 and is clipped to 1.
         a.ManualGain.clientSet(0.0);
         a.Volume.clientSet(0.5f);
       }, true, 0, {0.3f, 3.0f, -5.0f}, {0.15f, 1.0f, -1.0f}},
      {"without applyVolume the volume is not used", [](agc& a) {
         a.Enabled.clientSet(false);
         a.ManualGain.clientSet(0.0);
         a.Volume.clientSet(0.5f);
       }, false, 0, {0.3f}, {0.3f}},
      {"a gated block below the threshold is silenced", [](agc& a) { a.Squelch.clientSet(-60.0f); }, true, -70,
       {0.3f, -2.0f}, {0.0f, 0.0f}},
      {"an open gate only applies the volume, without clipping", [](agc& a) {
         // -50 lies above the threshold of -60, so the samples are only doubled; -1.5 may become
         // -3 because this path does not clip.
         a.Squelch.clientSet(-60.0f);
         a.Volume.clientSet(2.0f);
       }, true, -50, {0.3f, -1.5f}, {0.6f, -3.0f}},
      {"-179.9 already gates", [](agc& a) { a.Squelch.clientSet(-179.9f); }, true, -179.0f, {1.5f}, {1.5f}},
  };
  for (const auto& c : cases) {
    agc a(nullptr);
    c.settings(a);
    auto in = block(c.in);
    auto out = a.process(in, false, c.applyVolume, c.signalDb);
    // The result shares the input's storage: process() works in place and overwrites the block it
    // is given.
    EXPECT_EQ(out.data, in.data) << c.name;
    EXPECT_EQ(values(out), c.out) << c.name;
    // A new stage starts at a gain of 200. Neither manual gain nor the gate moves it, so an
    // unchanged value shows that the automatic control did not run.
    EXPECT_EQ(a.gain(), 200.0) << c.name;
  }
}

TEST(agcStage, squelchAtMinus180LeavesTheGateOffAndControlsTheGain) {
  agc a(nullptr);
  a.Squelch.clientSet(-180.0f);
  // The signal at -200 is below the threshold, so an active gate would silence the block and leave
  // the gain at 200.
  a.process(block({0.5f, -0.5f}), false, true, -200.0f);
  EXPECT_LT(a.gain(), 200.0);
}

TEST(agcStage, anInstantAttackJumpsToTheTargetOfTheBlockPeak) {
  agc a(nullptr);
  a.Attack.clientSet(0.0f);
  auto out = a.process(block({0.25f, -0.5f, 0.1f}), false, true, 0);
  // Target 1 / (1.2 x 0.5): the steady peak is 1/1.2 of full scale.
  EXPECT_NEAR(a.gain(), 1.0 / 0.6, 1e-6);
  EXPECT_NEAR(out[1], -1.0 / 1.2, 1e-6);
  // The gain follows the peak of the whole block: this first sample is already scaled by 1/0.6,
  // although the 0.5 comes after it.
  EXPECT_NEAR(out[0], 0.25 / 0.6, 1e-6);
  // Reloaded to 2 s at the first sample, then counted down by the two that no longer attack.
  EXPECT_EQ(a.hangCounter(), 96000 - 2);
}

TEST(agcStage, aSteadyToneSettlesAtOneOver1Point2OfFullScale) {
  agc a(nullptr);
  float peak = 0;
  for (int k = 0; k < 200; ++k) {
    buff<float> b(512);
    for (int i = 0; i < 512; ++i) b[i] = 0.5f * std::sin(2 * 3.14159265f * 1000.0f * (k * 512 + i) / 48000.0f);
    auto out = a.process(b, false, true, 0);
    // Restarted for each block, so that only the last one, after about 2.1 s of tone, is judged
    // and the settling is left out.
    peak = 0;
    for (float x : out) peak = std::max(peak, std::fabs(x));
  }
  EXPECT_NEAR(a.gain(), 1.0 / 0.6, 1e-3);
  EXPECT_NEAR(peak, 1.0 / 1.2, 1e-3);
}

TEST(agcStage, theGainWaitsTheHangTimeThenDecaysTowardsTheSilenceTarget) {
  agc a(nullptr);
  a.Attack.clientSet(0.0f);
  a.Hang.clientSet(0.001f);  // 48 samples
  a.Decay.clientSet(0.01f);
  a.process(block({0.5f}), false, true, 0);
  const double held = a.gain();
  a.process(buff<float>(40, 0.0f), false, true, 0);
  EXPECT_EQ(a.gain(), held);
  EXPECT_EQ(a.hangCounter(), 8);
  // The first 8 samples use up the counter and the other 300 decay: from g0 = 1.667 that gives 200
  // - 198.33 x 0.535, about 93.8.
  a.process(buff<float>(8 + 300, 0.0f), false, true, 0);
  // 300 decay steps towards 200: 200 - (200 - g0) d^300 with d = exp(-1/480).
  const double expected = 200.0 - (200.0 - held) * std::exp(-300.0 / 480.0);
  EXPECT_NEAR(a.gain(), expected, expected * 1e-4);
}

TEST(agcStage, theGainNeverExceedsMaxGain) {
  agc a(nullptr);
  a.Decay.clientSet(0.0f);
  a.Hang.clientSet(0.0f);
  a.MaxGain.clientSet(20.0f);
  auto out = a.process(block({0.0f, 0.0f, 0.0f}), false, true, 0);
  // 20 dB is a factor of 10, which holds the gain down although silence asks for 200.
  EXPECT_NEAR(a.gain(), 10.0, 1e-9);
  a.MaxGain.clientSet(80.0f);
  a.process(buff<float>(10, 0.0f), false, true, 0);
  // 80 dB would allow 10000, but the target for silence stops the rise at 200.
  EXPECT_EQ(a.gain(), 200.0);
}

TEST(agcStage, hangZeroLetsTheGainRiseFromTheNextSample) {
  agc a(nullptr);
  a.Attack.clientSet(0.0f);
  a.Decay.clientSet(0.0f);
  a.Hang.clientSet(0.0f);
  a.process(block({0.5f}), false, true, 0);
  // A single silent sample must be enough: any hang left over would hold the gain at 1/0.6.
  a.process(block({0.0f}), false, true, 0);
  EXPECT_EQ(a.gain(), 200.0);
}

TEST(agcStage, freezeAppliesTheHeldGainWithClippingAndKeepsIt) {
  agc a(nullptr);
  a.Attack.clientSet(0.0f);
  a.process(block({0.5f}), false, true, 0);
  const double g = a.gain();
  a.Volume.clientSet(0.5f);
  // Unfrozen, the peak of 3 would pull the gain towards 1/3.6. Frozen, it stays at 1/0.6, and with
  // the volume 3 becomes 2.5, which is clipped to 1.
  auto out = a.process(block({0.1f, 3.0f}), true, true, 0);
  EXPECT_EQ(a.gain(), g);
  EXPECT_FLOAT_EQ(out[0], static_cast<float>(0.5 * g) * 0.1f);
  EXPECT_EQ(out[1], 1.0f);
}

TEST(agcStage, anEmptyBlockAndUnreasonableSettingsDoNoHarm) {
  agc a(nullptr);
  EXPECT_TRUE(a.process(buff<float>(), false, true, 0).empty());
  a.Hang.clientSet(NAN);
  a.Attack.clientSet(1e30f);
  a.process(block({0.5f}), false, true, 0);
  // A hang time that is not a number counts as no hang.
  EXPECT_EQ(a.hangCounter(), 0);
  a.Hang.clientSet(1e30f);
  a.Attack.clientSet(0.0f);
  a.process(block({0.5f}), false, true, 0);
  // 1e30 s is far more samples than an integer counter can hold; the count must still come out
  // positive.
  EXPECT_GT(a.hangCounter(), 0);
}

}  // namespace
