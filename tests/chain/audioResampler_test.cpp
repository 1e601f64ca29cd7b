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
  EXPECT_EQ(vc::monoToStereoRing(state, block({1, 2, 3, 4}), ring, 0, 1.0), 3);
  EXPECT_DOUBLE_EQ(state.pos, -1.0);
  EXPECT_EQ(vc::monoToStereoRing(state, block({5, 6, 7, 8}), ring, 6, 1.0), 4);
  // The second block's first frame is the held last sample of the first.
  const std::vector<float> expected = {1, 1, 2, 2, 3, 3, 4, 4, 5, 5, 6, 6, 7, 7};
  for (std::size_t i = 0; i < expected.size(); ++i) EXPECT_FLOAT_EQ(ring[i], expected[i]) << i;
}

// Blocks must join without a click at any ratio: the frames are the linear interpolation of the
// concatenated input at multiples of the step, whatever the block boundaries.
TEST(monoToStereoRing, blocksJoinLikeOneLongSignalAtRatiosAboveAndBelowOne) {
  for (double ratio : {0.997, 0.9991, 1.0, 1.0007, 1.003, 0.5, 2.0}) {
    const std::size_t n = 97, blocks = 40;
    const std::vector<float> s = wobble(n * blocks, ratio);
    vc::linearResamplerState state;
    buff<float> ring(2 * 8192, 0.0f);
    uint64_t w = 0;
    std::size_t frames = 0;
    for (std::size_t b = 0; b < blocks; ++b) {
      std::vector<float> part(s.begin() + static_cast<long>(b * n), s.begin() + static_cast<long>((b + 1) * n));
      const int32_t got = vc::monoToStereoRing(state, block(part), ring, w, ratio);
      w = (w + 2u * static_cast<uint64_t>(got)) % ring.count;
      frames += static_cast<std::size_t>(got);
    }
    ASSERT_LT(frames, ring.count / 2);
    for (std::size_t m = 0; m < frames; ++m) {
      const double want = interpAt(s, static_cast<double>(m) / ratio);
      ASSERT_NEAR(ring[2 * m], want, 2e-6) << "ratio " << ratio << " frame " << m;
      ASSERT_EQ(ring[2 * m], ring[2 * m + 1]);
    }
  }
}

TEST(stereoToStereoRing, channelsStayApartAndBlocksJoinAtAnyRatio) {
  for (double ratio : {0.997, 1.0, 1.003}) {
    const std::size_t n = 64, blocks = 30;
    const std::vector<float> left = wobble(n * blocks, 0.1), right = wobble(n * blocks, 2.0);
    vc::linearResamplerState state;
    buff<float> ring(2 * 4096, 0.0f);
    uint64_t w = 0;
    std::size_t frames = 0;
    for (std::size_t b = 0; b < blocks; ++b) {
      buff<float> part(2 * n);
      for (std::size_t k = 0; k < n; ++k) {
        part[2 * k] = left[b * n + k];
        part[2 * k + 1] = right[b * n + k];
      }
      const int32_t got = vc::stereoToStereoRing(state, part, ring, w, ratio);
      w += 2u * static_cast<uint64_t>(got);
      frames += static_cast<std::size_t>(got);
    }
    for (std::size_t m = 0; m < frames; ++m) {
      ASSERT_NEAR(ring[2 * m], interpAt(left, m / ratio), 2e-6) << ratio << " " << m;
      ASSERT_NEAR(ring[2 * m + 1], interpAt(right, m / ratio), 2e-6) << ratio << " " << m;
    }
  }
}

TEST(monoToStereoRing, wrapsAtTheRingsEnd) {
  vc::linearResamplerState state;
  state.pos = -1.0;
  state.heldLeft = 9.0f;
  buff<float> ring(8, 0.0f);
  EXPECT_EQ(vc::monoToStereoRing(state, block({1, 2, 3}), ring, 4, 1.0), 3);
  const std::vector<float> expected = {2, 2, 0, 0, 9, 9, 1, 1};
  for (std::size_t i = 0; i < 8; ++i) EXPECT_FLOAT_EQ(ring[i], expected[i]) << i;
}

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
