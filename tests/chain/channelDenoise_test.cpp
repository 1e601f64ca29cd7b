// The channel's noise-suppression step on its demodulated audio: amount 0 passes the audio
// through one frame late, a full amount quietens noise, and stereo blocks go through in mono
// frames per channel without gaps.
#include <gtest/gtest.h>

#include <cmath>

#include "channelRig.h"
#include "pythonOracle.h"

namespace {

using vc::complexFloat;
using vc::test::channelRig;
using vc::test::heard;
using vc::test::plainMode;
using vc::test::toneIQ;

// Unity gain everywhere, so only the suppressor changes the audio.
void unityGains(channelRig& rig) {
  rig.fixedGain();
  rig.onChannel([&] {
    vc::vtrxProbe(rig.channel).denoiseAgc()->Enabled.set(false, false);
    vc::vtrxProbe(rig.channel).denoiseAgc()->ManualGain.set(0.0, false);
  });
}

std::vector<float> audioOf(const std::vector<complexFloat>& iq, bool denoise, double amount, bool stereo = false) {
  auto mode = std::make_shared<plainMode>(vc::globalSyncTask());
  mode->stereo = stereo;
  channelRig rig(48000, 7100000, mode);
  vtrx_setSendAudio(rig.h, true);
  modDemod_setrnnoise(rig.modeHandle, denoise);
  modDemod_setrnnoiseSquelch(rig.modeHandle, amount);
  unityGains(rig);
  rig.settleMode();
  rig.feed(iq);
  return heard::now().allAudio();
}

TEST(channelDenoise, amountZeroPassesTheAudioOneFrameLate) {
  const auto iq = toneIQ(48000, 1000, 0.3, 48000, 1e-4);
  const auto plain = audioOf(iq, false, 0.0);
  const auto denoised = audioOf(iq, true, 0.0);
  ASSERT_EQ(plain.size(), denoised.size());
  vc::test::pythonOracle oracle;
  oracle.input(plain);
  oracle.input(denoised);
  const auto r = oracle.run(R"(
p = load(0)[4096:-512]; d = load(1)[4096 + 512:]
save([np.corrcoef(p, d)[0, 1], 10 * np.log10(np.sum(d ** 2) / np.sum(p ** 2))])
)");
  EXPECT_GT(r[0], 0.999);
  EXPECT_NEAR(r[1], 0.0, 0.1);
}

TEST(channelDenoise, aFullAmountQuietensNoise) {
  const auto iq = toneIQ(48000 * 2, 0, 0.0, 48000, 1e-2);
  const auto kept = audioOf(iq, true, 0.0);
  const auto suppressed = audioOf(iq, true, 100.0);
  vc::test::pythonOracle oracle;
  oracle.input(kept);
  oracle.input(suppressed);
  const auto r = oracle.run(R"(
k = load(0)[24000:]; s = load(1)[24000:]
save([10 * np.log10(np.sum(s ** 2) / np.sum(k ** 2))])
)");
  std::cout << "noise lowered by " << -r[0] << " dB\n";
  EXPECT_LT(r[0], -6.0);
}

// Interleaved stereo blocks of 1024 samples: each channel in its own 512-sample frames, the
// blocks keep their length and carry sound from the second frame on.
TEST(channelDenoise, stereoBlocksGoInMonoFramesPerChannel) {
  const auto iq = toneIQ(48000, 1000, 0.3, 48000, 1e-4);
  auto mode = std::make_shared<plainMode>(vc::globalSyncTask());
  mode->stereo = true;
  channelRig rig(48000, 7100000, mode);
  vtrx_setSendAudio(rig.h, true);
  modDemod_setrnnoise(rig.modeHandle, true);
  modDemod_setrnnoiseSquelch(rig.modeHandle, 0.0);
  unityGains(rig);
  rig.settleMode();
  rig.feed(iq);
  const auto blocks = heard::now().audio;
  ASSERT_FALSE(blocks.empty());
  for (std::size_t b = 0; b < blocks.size(); ++b) {
    ASSERT_EQ(blocks[b].size(), 1024u);
    if (b < 4) continue;  // the filter's and the frame's start
    float left = 0, right = 0;
    for (std::size_t i = 0; i < 1024; i += 2) {
      ASSERT_TRUE(std::isfinite(blocks[b][i]) && std::isfinite(blocks[b][i + 1]));
      left = std::max(left, std::abs(blocks[b][i]));
      right = std::max(right, std::abs(blocks[b][i + 1]));
      // Each channel is its own frame stream: the right stays the left's negative.
      ASSERT_NEAR(blocks[b][i + 1], -blocks[b][i], 1e-3f);
    }
    EXPECT_GT(left, 0.1f) << b;
    EXPECT_GT(right, 0.1f) << b;
  }
}

}  // namespace
