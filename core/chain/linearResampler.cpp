#include "chain/linearResampler.h"

#include <cmath>

#include "chain/audioRing.h"

namespace vc {

namespace {

// floor, not truncation: a position just below 0 lies between the held sample and the first
// one, and truncating it would extrapolate from samples 0 and 1 instead.
inline int64_t indexOf(double pos) { return static_cast<int64_t>(std::floor(pos)); }

inline uint64_t nextFrame(uint64_t w, uint64_t ringSize) { return w + 2 >= ringSize ? 0 : w + 2; }

}  // namespace

int32_t monoToStereoRing(linearResamplerState& s, const buff<float>& input, const buff<float>& ring, uint64_t w,
                         double ratio) {
  const int64_t n = static_cast<int64_t>(input.count);
  const double step = 1.0 / ratio;
  int32_t frames = 0;
  if (ring.count < 2) return 0;
  for (int64_t i = indexOf(s.pos); i + 1 < n; i = indexOf(s.pos)) {
    const float s0 = i < 0 ? s.heldLeft : input[i];
    const float s1 = input[i + 1];
    const double f = s.pos - static_cast<double>(i);
    const float y = static_cast<float>((1.0 - f) * s0 + f * s1);
    storeSample(ring[w], y);
    storeSample(ring[w + 1], y);
    w = nextFrame(w, ring.count);
    s.pos += step;
    ++frames;
  }
  s.pos -= static_cast<double>(n);
  // The next block starts between this block's last sample and its own first one. (With a step
  // above 1 the last sample read can be the one before the last.)
  if (n > 0) s.heldLeft = input[n - 1];
  return frames;
}

int32_t stereoToStereoRing(linearResamplerState& s, const buff<float>& input, const buff<float>& ring, uint64_t w,
                           double ratio) {
  const int64_t n = static_cast<int64_t>(input.count / 2);
  const double step = 1.0 / ratio;
  int32_t frames = 0;
  if (ring.count < 2) return 0;
  for (int64_t i = indexOf(s.pos); i + 1 < n; i = indexOf(s.pos)) {
    const float l0 = i < 0 ? s.heldLeft : input[2 * i];
    const float r0 = i < 0 ? s.heldRight : input[2 * i + 1];
    const float l1 = input[2 * i + 2];
    const float r1 = input[2 * i + 3];
    const double f = s.pos - static_cast<double>(i);
    storeSample(ring[w], static_cast<float>((1.0 - f) * l0 + f * l1));
    storeSample(ring[w + 1], static_cast<float>((1.0 - f) * r0 + f * r1));
    w = nextFrame(w, ring.count);
    s.pos += step;
    ++frames;
  }
  s.pos -= static_cast<double>(n);
  if (n > 0) {
    s.heldLeft = input[2 * n - 2];
    s.heldRight = input[2 * n - 1];
  }
  return frames;
}

void ringToBlock(double& pos, const buff<float>& ring, const buff<float>& output, double ratio) {
  const double a = static_cast<double>(ring.count);
  if (ring.count == 0) {
    output.fill(0.0f);
    return;
  }
  pos = std::fmod(pos, a);
  if (pos < 0) pos += a;
  if (pos >= a) pos = 0;
  const double step = 1.0 / ratio;
  for (uint64_t k = 0; k < output.count; ++k) {
    const uint64_t j = static_cast<uint64_t>(pos);
    const double f = pos - static_cast<double>(j);
    output[k] = static_cast<float>(loadSample(ring[j % ring.count]) * (1.0 - f) + loadSample(ring[(j + 1) % ring.count]) * f);
    pos += step;
    if (pos >= a) pos -= a;
  }
}

}  // namespace vc
