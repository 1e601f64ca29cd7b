/*
 * Derives a channel's decimation and its spectrum settings from plain numbers, keeping no state
 * between calls. spectrumZoom takes its ceiling from spectrumMaxZoom, and the zoom it settles on
 * suits the averaging and overlap counts.
 */
#include "chain/channelPlan.h"

#include <algorithm>
#include <bit>
#include <cmath>

#include "chain/rationalResampler.h"

namespace vc {

namespace {

constexpr int32_t maxOverlap = 1024;
constexpr double minZoom = 1.0 / 1024.0;

int32_t speedFactor(int32_t waterfallSpeed) {
  if (waterfallSpeed <= 0) return 1;
  if (waterfallSpeed >= 10) return maxOverlap;
  return int32_t{1} << waterfallSpeed;
}

}  // namespace

receivePlan receivePlanFor(int32_t rate, int32_t modeRate) {
  receivePlan plan;
  int up = 1, down = 1;
  const int decimation = rationalRatio(rate, modeRate, &up, &down);
  if (decimation <= 0) return plan;
  plan.sufficient = true;
  plan.decimation = decimation;
  plan.up = up;
  plan.down = down;
  return plan;
}

int32_t spectrumMaxZoom(int32_t rate) {
  if (rate == 2000000) return 4096;
  if (rate == 8000000 || rate == 10000000) return 16384;
  // The division by 48000 truncates first: 2400000 gives 50 * 512 / 8 = 3200, while a rate below
  // 48000 gives 0, which the clamp lifts to 1.
  const int64_t zoom = (int64_t{rate} / 48000 * 512) / 8;
  return static_cast<int32_t>(std::clamp<int64_t>(zoom, 1, 1 << 20));
}

double spectrumZoom(double requested, int32_t rate) {
  // Negated so that NaN, for which the comparison is false, returns here too.
  if (!(requested > 0.0)) return 1.0;
  if (requested < 1.0) return std::max(requested, minZoom);
  const double limited = std::min(requested, static_cast<double>(spectrumMaxZoom(rate)));
  return static_cast<double>(std::bit_floor(static_cast<uint32_t>(limited)));
}

int32_t spectrumAverageCount(int32_t rate, double zoom) {
  const int64_t whole = zoom > 1.0 ? static_cast<int64_t>(zoom) : 1;
  // 2000000 at zoom 4 gives 500000 / 245760 = 2.
  return static_cast<int32_t>(std::max<int64_t>(1, int64_t{std::max(rate, 0)} / whole / 245760));
}

int32_t spectrumOverlap(bool onScreen, double zoom, int32_t waterfallSpeed) {
  if (!onScreen) return 1;
  const int32_t n = speedFactor(waterfallSpeed);
  // Speed 3 at zoom 4 gives 8 * 4 * 0.5 = 16.
  if (zoom > 1.0) return static_cast<int32_t>(std::min<double>(maxOverlap, std::max(1.0, n * zoom * 0.5)));
  return n;
}

}  // namespace vc
