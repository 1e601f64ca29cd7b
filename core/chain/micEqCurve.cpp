#include "chain/micEqCurve.h"

#include <algorithm>
#include <array>
#include <cmath>

#include "chain/micEqDefaults.h"

namespace vc {

namespace {

buff<float> flatCurve() { return buff<float>(micEqCurveLength, 1.0f); }

}  // namespace

buff<float> buildMicEqCurve(const std::vector<std::shared_ptr<calibLine>>& points) {
  if (points.size() < micEqPoints) return flatCurve();
  std::array<float, micEqPoints> f{}, g{};
  for (std::size_t i = 0; i < micEqPoints; ++i) {
    if (!points[i]) return flatCurve();
    f[i] = static_cast<float>(points[i]->inp.get());
    g[i] = static_cast<float>(points[i]->outp.get());
  }
  return micEqCurveFromPoints(f.data(), g.data(), micEqPoints);
}

buff<float> micEqCurveFromPoints(const float* frequencies, const float* gains, std::size_t count) {
  if (count < micEqPoints) return flatCurve();
  // The first segment starts at 0 Hz whatever point 0 says; a segment of zero width, or a value
  // that is not a number, would put infinities or NaNs into the transmit audio.
  float lower = 0.0f;
  for (std::size_t k = 0; k < micEqPoints; ++k) {
    if (!std::isfinite(frequencies[k]) || !std::isfinite(gains[k])) return flatCurve();
    if (k > 0) {
      if (frequencies[k] == lower) return flatCurve();
      lower = frequencies[k];
    }
  }

  buff<float> curve(micEqCurveLength);
  float lowF = 0.0f, lowG = gains[0], highF = frequencies[1], highG = gains[1];
  std::size_t k = 1;
  for (std::size_t j = 0; j < micEqCurveLength; ++j) {
    const float f = static_cast<float>(j) * micEqBinHz;
    while (f > highF && k < micEqPoints - 1) {
      lowF = highF;
      lowG = highG;
      ++k;
      highF = frequencies[k];
      highG = gains[k];
    }
    curve[j] = lowG + (f - lowF) / (highF - lowF) * (highG - lowG);
  }
  return curve;
}

void micEqVersionCounter::watch(const std::vector<std::shared_ptr<calibLine>>& points,
                         const std::shared_ptr<syncTask>& owner) {
  for (std::size_t i = 0; i < std::min<std::size_t>(points.size(), micEqPoints); ++i) {
    if (!points[i]) continue;
    auto equip = [point = points[i], count = count_] {
      point->inp.onChange = [count] { count->fetch_add(1); };
      point->outp.onChange = [count] { count->fetch_add(1); };
    };
    // A point the front end made runs its sets on its own executor: its handlers are installed
    // there, so they are never replaced while one of its sets runs them.
    if (!points[i]->executor() || points[i]->executor() == owner)
      equip();
    else
      points[i]->queueSeqItem("Wireless.equipMicEqPoint", std::move(equip));
  }
}

}  // namespace vc
