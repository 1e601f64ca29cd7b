#include "chain/rationalResampler.h"

#include <spdlog/spdlog.h>

#include <algorithm>
#include <cstdint>
#include <numeric>

#include "chain/filterDesign.h"

namespace vc {

int rationalRatio(int from, int to, int* up, int* down) {
  *up = 1;
  *down = 1;
  if (from <= 0 || to <= 0 || to > from) return 0;
  if (to == from) return 1;
  // 64-bit steps: halving a rate near 2^31 down to 1 doubles d up to 2^31.
  std::int64_t d = 1;
  std::int64_t c = from;
  for (;;) {
    d *= 2;
    c /= 2;
    if (c == to) return static_cast<int>(d);
    if (c < to) break;
  }
  const int decimation = static_cast<int>(d / 2);
  const int r = from / decimation;
  // Reduced by the common divisor before anything is multiplied, so no product can overflow.
  const int g = std::gcd(r, to);
  *up = to / g;
  *down = r / g;
  return decimation;
}

rationalResampler::rationalResampler(int upFactor, int downFactor) {
  if (upFactor <= 0 || downFactor <= 0) return;
  up = upFactor;
  down = downFactor;
  // A real low-pass: the band-pass design with edges symmetric about 0 Hz has no imaginary part.
  const int length = static_cast<int>(up * tapsPerPhase);
  const float edge = 14000.0f * static_cast<float>(up) / static_cast<float>(down);
  const buff<complexFloat> prototype =
      designBandPass(-edge, edge, 48000 * upFactor, length, length);
  taps = buff<float>(static_cast<std::uint64_t>(length));
  // Each phase sees one input sample in up; the gain of up restores the level.
  const auto gain = static_cast<float>(up);
  for (std::int64_t p = 0; p < up; ++p)
    for (std::int64_t j = 0; j < tapsPerPhase; ++j)
      taps[p * tapsPerPhase + j] = prototype[p + j * up].real() * gain;
  history = buff<complexFloat>(historyLength, complexFloat(0.0f, 0.0f));
  historyFill = historyStart;
  historyOffset = -113;
  outputIndex = 0;
}

buff<complexFloat> rationalResampler::prepare(std::int64_t n) {
  if (!active() || n < 0) return {};
  if (historyLength - historyFill < n) {
    // Drop what no later output reads and move the rest to the front.
    std::int64_t first = (down * outputIndex + up - 1) / up - historyOffset;
    first = std::clamp<std::int64_t>(first, 0, historyFill);
    if (historyFill - first + n > historyLength) {
      spdlog::error("rationalResampler history too small for {} samples", n);
      return {};
    }
    history.copyTo(static_cast<std::uint64_t>(first),
                   static_cast<std::uint64_t>(historyFill - first), history, 0);
    historyOffset += first;
    historyFill -= first;
  }
  buff<complexFloat> view = buff<complexFloat>::slice(
      history, static_cast<std::uint64_t>(historyFill), static_cast<std::uint64_t>(n));
  historyFill += n;
  return view;
}

int rationalResampler::process(const buff<complexFloat>& out) {
  if (!active()) return 0;
  const auto* h = reinterpret_cast<const float*>(history.data);
  std::int64_t i = 0;
  for (; i < static_cast<std::int64_t>(out.count); ++i) {
    const std::int64_t f = (down * outputIndex + up - 1) / up;
    const std::int64_t idx = f - historyOffset;
    if (idx >= historyFill - tapsPerPhase) break;
    const std::int64_t phase = up * f - down * outputIndex;
    const float* t = taps.data + phase * tapsPerPhase;
    const float* x = h + 2 * idx;
    // Four partial sums per part, added in a fixed order, let the products run in vectors
    // while giving the same result in every build.
    float re[4] = {0, 0, 0, 0}, im[4] = {0, 0, 0, 0};
    std::int64_t j = 0;
    for (; j + 4 <= tapsPerPhase; j += 4)
      for (int k = 0; k < 4; ++k) {
        re[k] += t[j + k] * x[2 * (j + k)];
        im[k] += t[j + k] * x[2 * (j + k) + 1];
      }
    for (; j < tapsPerPhase; ++j) {
      re[0] += t[j] * x[2 * j];
      im[0] += t[j] * x[2 * j + 1];
    }
    out[static_cast<std::size_t>(i)] =
        complexFloat((re[0] + re[1]) + (re[2] + re[3]), (im[0] + im[1]) + (im[2] + im[3]));
    if (++outputIndex == up * down) {
      outputIndex = 0;
      historyOffset -= down * down;
    }
  }
  return static_cast<int>(i);
}

}  // namespace vc
