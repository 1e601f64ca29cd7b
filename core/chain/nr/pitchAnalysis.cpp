#include "chain/nr/pitchAnalysis.h"

#include <algorithm>
#include <cmath>
#include <cstdlib>

namespace vc::nr {

namespace {

constexpr int halfMaxPeriod = pitchMaxPeriod / 2;
constexpr int halfFrame = pitchFrameSize / 2;
// The lags searched: periods down to three times the shortest.
constexpr int searchLags = pitchMaxPeriod - 3 * pitchMinPeriod;

float innerProduct(const float* x, const float* y, int n) {
  float sum = 0;
  for (int i = 0; i < n; ++i) sum += x[i] * y[i];
  return sum;
}

void dualInnerProduct(const float* x, const float* y1, const float* y2, int n, float& xy1,
                      float& xy2) {
  float s1 = 0;
  float s2 = 0;
  for (int i = 0; i < n; ++i) {
    s1 += x[i] * y1[i];
    s2 += x[i] * y2[i];
  }
  xy1 = s1;
  xy2 = s2;
}

// xcorr[k] = sum over j < n of x[j] y[j + k], k < lags; four lags share each pass over x.
void pitchCrossCorrelation(const float* x, const float* y, float* xcorr, int n, int lags) {
  int k = 0;
  for (; k + 3 < lags; k += 4) {
    float s0 = 0, s1 = 0, s2 = 0, s3 = 0;
    for (int j = 0; j < n; ++j) {
      const float xj = x[j];
      s0 += xj * y[j + k];
      s1 += xj * y[j + k + 1];
      s2 += xj * y[j + k + 2];
      s3 += xj * y[j + k + 3];
    }
    xcorr[k] = s0;
    xcorr[k + 1] = s1;
    xcorr[k + 2] = s2;
    xcorr[k + 3] = s3;
  }
  for (; k < lags; ++k) xcorr[k] = innerProduct(x, y + k, n);
}

// The two lags of largest xcorr^2 / energy among the positive correlations; the energy is that
// of y over the n samples from the lag.
void findBestPitch(const float* xcorr, const float* y, int n, int lags, int best[2]) {
  float syy = 1;
  for (int j = 0; j < n; ++j) syy += y[j] * y[j];
  float bestNum[2] = {-1, -1};
  float bestDen[2] = {0, 0};
  best[0] = 0;
  best[1] = 1;
  for (int i = 0; i < lags; ++i) {
    if (xcorr[i] > 0) {
      // Scaled so that squaring neither underflows nor overflows over the input's range.
      const float c = xcorr[i] * 1e-12f;
      const float num = c * c;
      if (num * bestDen[1] > bestNum[1] * syy) {
        if (num * bestDen[0] > bestNum[0] * syy) {
          bestNum[1] = bestNum[0];
          bestDen[1] = bestDen[0];
          best[1] = best[0];
          bestNum[0] = num;
          bestDen[0] = syy;
          best[0] = i;
        } else {
          bestNum[1] = num;
          bestDen[1] = syy;
          best[1] = i;
        }
      }
    }
    syy += y[i + n] * y[i + n] - y[i] * y[i];
    syy = std::max(1.0f, syy);
  }
}

// y[i] = x[i] + sum over k of num[k] x[i - 1 - k], with x before the start taken as 0; in place.
void fir5(float* x, const float num[5], int n) {
  float mem[5] = {};
  for (int i = 0; i < n; ++i) {
    float sum = x[i];
    for (int k = 0; k < 5; ++k) sum += num[k] * mem[k];
    mem[4] = mem[3];
    mem[3] = mem[2];
    mem[2] = mem[1];
    mem[1] = mem[0];
    mem[0] = x[i];
    x[i] = sum;
  }
}

float pitchGain(float xy, float xx, float yy) { return xy / std::sqrt(1 + xx * yy); }

}  // namespace

void lpcFromAutocorrelation(std::span<float, 4> lpc, std::span<const float, 5> ac) {
  std::fill(lpc.begin(), lpc.end(), 0.0f);
  if (ac[0] == 0) return;
  float error = ac[0];
  for (int i = 0; i < 4; ++i) {
    float rr = 0;
    for (int j = 0; j < i; ++j) rr += lpc[static_cast<std::size_t>(j)] * ac[static_cast<std::size_t>(i - j)];
    rr += ac[static_cast<std::size_t>(i) + 1];
    const float r = -rr / error;
    lpc[static_cast<std::size_t>(i)] = r;
    for (int j = 0; j < (i + 1) / 2; ++j) {
      const float a = lpc[static_cast<std::size_t>(j)];
      const float b = lpc[static_cast<std::size_t>(i - 1 - j)];
      lpc[static_cast<std::size_t>(j)] = a + r * b;
      lpc[static_cast<std::size_t>(i - 1 - j)] = b + r * a;
    }
    error = error - r * r * error;
    if (error < 0.001f * ac[0]) break;
  }
}

void pitchDownsample(std::span<const float, pitchBufferSize> x, std::span<float, halfRateSize> out) {
  float* y = out.data();
  y[0] = 0.5f * (0.5f * x[1] + x[0]);
  for (std::size_t i = 1; i < halfRateSize; ++i)
    y[i] = 0.5f * (0.5f * (x[2 * i - 1] + x[2 * i + 1]) + x[2 * i]);

  constexpr int lags = 4;
  float ac[lags + 1];
  pitchCrossCorrelation(y, y, ac, halfRateSize - lags, lags + 1);
  for (int k = 0; k <= lags; ++k) {
    float tail = 0;
    for (int i = k + halfRateSize - lags; i < halfRateSize; ++i) tail += y[i] * y[i - k];
    ac[k] += tail;
  }
  // A noise floor 40 dB down, then lag windowing.
  ac[0] *= 1.0001f;
  for (int i = 1; i <= lags; ++i) ac[i] -= ac[i] * (0.008f * static_cast<float>(i)) * (0.008f * static_cast<float>(i));

  float lpc[4];
  lpcFromAutocorrelation(lpc, std::span<const float, 5>(ac, 5));
  float bandwidth = 1.0f;
  for (float& a : lpc) {
    bandwidth *= 0.9f;
    a *= bandwidth;
  }
  // A zero at z = -0.8 added to the whitening filter.
  constexpr float c1 = 0.8f;
  const float num[5] = {lpc[0] + c1, lpc[1] + c1 * lpc[0], lpc[2] + c1 * lpc[1],
                        lpc[3] + c1 * lpc[2], c1 * lpc[3]};
  fir5(y, num, halfRateSize);
}

int pitchSearch(std::span<const float, halfRateSize> halfRate) {
  const float* y = halfRate.data();
  const float* x = y + halfMaxPeriod;
  constexpr int len = pitchFrameSize;
  constexpr int lag = len + searchLags;

  // Coarse search at a quarter of the full rate.
  float x4[len / 4];
  float y4[lag / 4];
  for (int j = 0; j < len / 4; ++j) x4[j] = x[2 * j];
  for (int j = 0; j < lag / 4; ++j) y4[j] = y[2 * j];
  float xcorr[searchLags / 2];
  pitchCrossCorrelation(x4, y4, xcorr, len / 4, searchLags / 4);
  int best[2];
  findBestPitch(xcorr, y4, len / 4, searchLags / 4, best);

  // Finer search at half rate around the two candidates.
  for (int i = 0; i < searchLags / 2; ++i) {
    xcorr[i] = 0;
    if (std::abs(i - 2 * best[0]) > 2 && std::abs(i - 2 * best[1]) > 2) continue;
    xcorr[i] = std::max(-1.0f, innerProduct(x, y + i, len / 2));
  }
  findBestPitch(xcorr, y, len / 2, searchLags / 2, best);

  // Pseudo-interpolation towards the larger neighbour.
  int offset = 0;
  if (best[0] > 0 && best[0] < searchLags / 2 - 1) {
    const float a = xcorr[best[0] - 1];
    const float b = xcorr[best[0]];
    const float c = xcorr[best[0] + 1];
    if (c - a > 0.7f * (b - a))
      offset = 1;
    else if (a - c > 0.7f * (b - c))
      offset = -1;
  }
  return 2 * best[0] - offset;
}

float removeDoubling(std::span<const float, halfRateSize> halfRate, int& period, int lastPeriod,
                     float lastGain) {
  // For each k, the second lag (in multiples of T0 / k) that must correlate as well.
  static constexpr int secondCheck[16] = {0, 0, 3, 2, 3, 2, 5, 2, 3, 2, 3, 2, 5, 2, 3, 2};
  constexpr int maxPeriod = halfMaxPeriod;
  constexpr int minPeriod = pitchMinPeriod / 2;
  constexpr int n = halfFrame;
  const float* x = halfRate.data() + maxPeriod;
  const int prevPeriod = lastPeriod / 2;
  const int T0 = std::min(period / 2, maxPeriod - 1);

  float xx;
  float xy;
  dualInnerProduct(x, x, x - T0, n, xx, xy);
  // yy[i]: energy of the n samples i before the frame, by a running update.
  float yyLookup[maxPeriod + 1];
  yyLookup[0] = xx;
  float yy = xx;
  for (int i = 1; i <= maxPeriod; ++i) {
    yy = yy + x[-i] * x[-i] - x[n - i] * x[n - i];
    yyLookup[i] = std::max(0.0f, yy);
  }
  yy = yyLookup[T0];
  float bestXy = xy;
  float bestYy = yy;
  const float g0 = pitchGain(xy, xx, yy);
  float g = g0;
  int T = T0;

  for (int k = 2; k <= 15; ++k) {
    const int T1 = (2 * T0 + k) / (2 * k);
    if (T1 < minPeriod) break;
    int T1b;
    if (k == 2)
      T1b = T1 + T0 > maxPeriod ? T0 : T0 + T1;
    else
      T1b = (2 * secondCheck[k] * T0 + k) / (2 * k);
    float xy2;
    dualInnerProduct(x, x - T1, x - T1b, n, xy, xy2);
    xy = 0.5f * (xy + xy2);
    yy = 0.5f * (yyLookup[T1] + yyLookup[T1b]);
    const float g1 = pitchGain(xy, xx, yy);
    float cont;
    if (std::abs(T1 - prevPeriod) <= 1)
      cont = lastGain;
    else if (std::abs(T1 - prevPeriod) <= 2 && 5 * k * k < T0)
      cont = 0.5f * lastGain;
    else
      cont = 0;
    // Very short periods must correlate better: short-term correlation fakes them.
    const float thresh = T1 < 3 * minPeriod ? std::max(0.4f, 0.85f * g0 - cont)
                                            : std::max(0.3f, 0.7f * g0 - cont);
    if (g1 > thresh) {
      bestXy = xy;
      bestYy = yy;
      T = T1;
      g = g1;
    }
  }

  bestXy = std::max(0.0f, bestXy);
  float pg = bestYy <= bestXy ? 1.0f : bestXy / (bestYy + 1);

  float xcorr[3];
  for (int k = 0; k < 3; ++k) xcorr[k] = innerProduct(x, x - (T + k - 1), n);
  int offset = 0;
  if (xcorr[2] - xcorr[0] > 0.7f * (xcorr[1] - xcorr[0]))
    offset = 1;
  else if (xcorr[0] - xcorr[2] > 0.7f * (xcorr[1] - xcorr[2]))
    offset = -1;
  pg = std::min(pg, g);
  period = std::max(2 * T + offset, pitchMinPeriod);
  return pg;
}

}  // namespace vc::nr
