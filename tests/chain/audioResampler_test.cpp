/*
 * Checks linear resampling in both directions: sample blocks written into an interleaved stereo
 * float ring, and a ring read back into a block. The writers take a state that has to be passed on
 * from block to block, since it carries the fractional read position and the held last sample, and
 * they return the number of frames written. The caller moves its own ring index by twice that
 * number. ringToBlock instead advances the position argument it is given.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <vector>

#include "chain/linearResampler.h"

namespace {

using vc::buff;

buff<float> block(const std::vector<float>& v) {
  buff<float> b(v.size());
  for (std::size_t i = 0; i < v.size(); ++i) b[i] = v[i];
  return b;
}

// Piecewise-linear interpolation of the whole signal at position x, the way np.interp reads it.
double interpAt(const std::vector<float>& s, double x) {
  // Reads s[i + 1] even when x is whole, so x must stay below s.size() - 1.
  const auto i = static_cast<std::size_t>(std::floor(x));
  const double f = x - std::floor(x);
  return (1.0 - f) * s[i] + f * s[i + 1];
}

std::vector<float> wobble(std::size_t n, double phase) {
  std::vector<float> s(n);
  for (std::size_t k = 0; k < n; ++k) s[k] = static_cast<float>(std::sin(0.37 * k + phase) + 0.3 * std::cos(0.11 * k * k));
  return s;
}

TEST(monoToStereoRing, freshStateAtRatioOneGivesThreeThenFourFramesPerBlockOfFour) {
  vc::linearResamplerState state;
  buff<float> ring(64, 0.0f);
  // Positions 0, 1 and 2 come out; position 3 waits for the next block, where it is index -1.
  EXPECT_EQ(vc::monoToStereoRing(state, block({1, 2, 3, 4}), ring, 0, 1.0), 3);
  EXPECT_DOUBLE_EQ(state.pos, -1.0);
  EXPECT_EQ(vc::monoToStereoRing(state, block({5, 6, 7, 8}), ring, 6, 1.0), 4);
  // The second block's first frame is the held last sample of the first.
  const std::vector<float> expected = {1, 1, 2, 2, 3, 3, 4, 4, 5, 5, 6, 6, 7, 7};
  for (std::size_t i = 0; i < expected.size(); ++i) EXPECT_FLOAT_EQ(ring[i], expected[i]) << i;
}

// Blocks must join without a click at any ratio: the frames are the linear interpolation of the
// concatenated input at multiples of the step, whatever the block boundaries.
struct joinCase {
  bool stereo;
  double ratio;
  std::size_t blockFrames;
  std::size_t blocks;
};

TEST(linearResampler, blocksJoinLikeOneLongSignalAtRatiosAboveAndBelowOne) {
  std::vector<joinCase> cases;
  // The input step is 1 / ratio. At 0.5 it is 2, so with 97 frames the next block starts
  // alternately at -1 and 0.
  for (double ratio : {0.997, 0.9991, 1.0, 1.0007, 1.003, 0.5, 2.0}) cases.push_back({false, ratio, 97, 40});
  for (double ratio : {0.997, 1.0, 1.003}) cases.push_back({true, ratio, 64, 30});
  for (const joinCase& c : cases) {
    const std::size_t total = c.blockFrames * c.blocks;
    const std::vector<float> left = wobble(total, c.ratio), right = wobble(total, c.ratio + 2.0);
    vc::linearResamplerState state;
    // Room for 8192 frames, above the largest case's 97 * 40 * 2.0 = 7760, so w never wraps and
    // frame m stays at ring[2 * m].
    buff<float> ring(2 * 8192, 0.0f);
    uint64_t w = 0;
    std::size_t frames = 0;
    for (std::size_t b = 0; b < c.blocks; ++b) {
      buff<float> part(c.stereo ? 2 * c.blockFrames : c.blockFrames);
      for (std::size_t k = 0; k < c.blockFrames; ++k) {
        if (c.stereo) {
          part[2 * k] = left[b * c.blockFrames + k];
          part[2 * k + 1] = right[b * c.blockFrames + k];
        } else {
          part[k] = left[b * c.blockFrames + k];
        }
      }
      const int32_t got = c.stereo ? vc::stereoToStereoRing(state, part, ring, w, c.ratio)
                                   : vc::monoToStereoRing(state, part, ring, w, c.ratio);
      w = (w + 2u * static_cast<uint64_t>(got)) % ring.count;
      frames += static_cast<std::size_t>(got);
    }
    ASSERT_LT(frames, ring.count / 2);
    const std::vector<float>& second = c.stereo ? right : left;
    for (std::size_t m = 0; m < frames; ++m) {
      const double x = static_cast<double>(m) / c.ratio;
      ASSERT_NEAR(ring[2 * m], interpAt(left, x), 2e-6) << c.stereo << " ratio " << c.ratio << " frame " << m;
      ASSERT_NEAR(ring[2 * m + 1], interpAt(second, x), 2e-6) << c.stereo << " ratio " << c.ratio << " frame " << m;
    }
  }
}

// Positions -1, 0 and 1 give 9, 1 and 2, written at indices 4, 6 and, after wrapping, 0. Indices 2
// and 3 stay untouched.
TEST(monoToStereoRing, wrapsAtTheRingsEnd) {
  vc::linearResamplerState state;
  state.pos = -1.0;
  state.heldLeft = 9.0f;
  buff<float> ring(8, 0.0f);
  EXPECT_EQ(vc::monoToStereoRing(state, block({1, 2, 3}), ring, 4, 1.0), 3);
  const std::vector<float> expected = {2, 2, 0, 0, 9, 9, 1, 1};
  for (std::size_t i = 0; i < 8; ++i) EXPECT_FLOAT_EQ(ring[i], expected[i]) << i;
}

// Position -10 in a ring of 100 means index 90; twenty steps of 1 later the position is 10.
TEST(ringToBlock, negativePositionStartsBeforeTheEndAndWraps) {
  buff<float> ring(100);
  for (std::size_t i = 0; i < 100; ++i) ring[i] = static_cast<float>(i);
  buff<float> out(20);
  double pos = -10.0;
  vc::ringToBlock(pos, ring, out, 1.0);
  for (std::size_t k = 0; k < 10; ++k) EXPECT_FLOAT_EQ(out[k], 90.0f + k);
  for (std::size_t k = 10; k < 20; ++k) EXPECT_FLOAT_EQ(out[k], k - 10.0f);
  EXPECT_DOUBLE_EQ(pos, 10.0);
}

// The ratio is output rate over ring rate, so the step is 44100 / 48000 = 0.91875. The read ends
// at 100 + 441 = 541, before the ramp falls back to 0 at 1000.
TEST(ringToBlock, readsA44100RingAtTheRightStep) {
  buff<float> ring(65536);
  for (std::size_t i = 0; i < ring.count; ++i) ring[i] = static_cast<float>(i % 1000);
  buff<float> out(480);
  double pos = 100.0;
  vc::ringToBlock(pos, ring, out, 48000.0 / 44100.0);
  for (std::size_t k = 0; k < out.count; ++k) EXPECT_NEAR(out[k], 100.0 + k * 0.91875, 1e-3) << k;
  EXPECT_NEAR(pos, 100.0 + 480 * 0.91875, 1e-9);
}

}  // namespace
