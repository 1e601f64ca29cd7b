/*
 * Designs complex band-pass taps as a real sinc low-pass shifted to the band centre, and converts
 * taps to minimum phase through the cepstrum. Both design functions go through bandPass and differ
 * only in the window and the rate. minimumPhase accepts taps from elsewhere too; it runs the
 * unscaled FFTs in place and so carries its own 1/32768 factors.
 */
#include "chain/filterDesign.h"

#include <algorithm>
#include <cmath>
#include <numbers>

#include "chain/fft.h"

namespace vc {

namespace {

buff<complexFloat> bandPass(float low, float high, int rate, int N, int M,
                            const buff<float>* window) {
  if (M <= 0) return {};
  buff<complexFloat> out(static_cast<std::uint64_t>(M), complexFloat(0.0f, 0.0f));
  if (N <= 0 || rate <= 0) return out;
  const float d = (high - low) / static_cast<float>(rate);
  auto put = [&](int i, complexFloat v) {
    if (i < M) out[i] = v;
  };
  // The sinc limit at the centre; the window is 1 there.
  if (N % 2 == 1) put((N - 1) / 2, complexFloat(d, 0.0f));
  // Walks the upper half and mirrors it. N = 4 starts at i = 2 with x = 0.5, N = 5 at i = 3 with x
  // = 1, so x is never zero in the division below.
  for (int i = (N + 1) / 2; i < N; ++i) {
    const float x = static_cast<float>(i) - static_cast<float>(N - 1) / 2.0f;
    float h = std::sin(singlePi * d * x) / (singlePi * x);
    if (window) h *= (*window)[i];
    // The shift to the band centre, in double but with the same single-precision pi.
    const auto theta = static_cast<float>(static_cast<double>(x) * singlePi *
                                          (static_cast<double>(low) + high) / rate);
    const float c = h * std::cos(theta);
    const float s = h * std::sin(theta);
    put(i, complexFloat(c, s));
    // Conjugate symmetry about the centre keeps the phase linear, a delay of (N - 1) / 2 samples.
    put(N - 1 - i, complexFloat(c, -s));
  }
  return out;
}

}  // namespace

buff<float> blackmanHarrisWindow(int N) {
  if (N <= 0) return {};
  buff<float> w(static_cast<std::uint64_t>(N));
  for (int j = 0; j < N; ++j) {
    // The half-sample offset puts the centre of an odd N at exactly pi (N = 5, j = 2), where all
    // seven terms add up to 1.
    const double t = 2.0 * std::numbers::pi * (j + 0.5) / N;
    w[j] = static_cast<float>(
        0.27105140069342 - 0.43329793923448 * std::cos(t) + 0.21812299954311 * std::cos(2 * t) -
        0.06592544638803 * std::cos(3 * t) + 0.01081174209837 * std::cos(4 * t) -
        0.00077658482522 * std::cos(5 * t) + 0.00001388721735 * std::cos(6 * t));
  }
  return w;
}

buff<complexFloat> designBandPass(float low, float high, int rate, int N, int M) {
  const buff<float> w = blackmanHarrisWindow(N);
  return bandPass(low, high, rate, N, M, &w);
}

buff<complexFloat> designBandPassUnwindowed(float low, float high, int N, int M) {
  return bandPass(low, high, 48000, N, M, nullptr);
}

buff<complexFloat> minimumPhase(const buff<complexFloat>& taps) {
  constexpr std::uint64_t n = 32768;
  constexpr float scale = 1.0f / static_cast<float>(n);
  const complexFloat zero(0.0f, 0.0f);
  if (taps.empty()) return {};
  buff<complexFloat> work(n, zero);
  taps.copyTo(0, std::min(taps.count, n), work, 0);
  fftForward(work, work);
  buff<float> magnitude(n);
  for (std::uint64_t k = 0; k < n; ++k) {
    // Scaled here for the last inverse transform. In the logarithm the factor is a constant, which
    // reaches only cepstrum element 0 and leaves the phase alone.
    magnitude[k] = std::abs(work[k]) * scale;
    // The floor keeps the logarithm of an empty bin finite; magnitude itself keeps its zero.
    work[k] = complexFloat(std::log(std::max(magnitude[k], 1e-37f)), 0.0f);
  }
  // Folding the cepstrum onto one side leaves, in the imaginary part, minus the phase of the
  // minimum-phase response with this magnitude.
  fftForward(work, work);
  // Elements 0 and n/2 are their own mirror images and count once; those between are doubled to
  // stand in for the upper half cleared below.
  work[0] *= scale;
  work[n / 2] *= scale;
  for (std::uint64_t k = 1; k < n / 2; ++k) work[k] *= 2.0f * scale;
  for (std::uint64_t k = n / 2 + 1; k < n; ++k) work[k] = zero;
  fftInverse(work, work);
  for (std::uint64_t k = 0; k < n; ++k) {
    const float phi = work[k].imag();
    work[k] = complexFloat(magnitude[k] * std::cos(phi), -magnitude[k] * std::sin(phi));
  }
  fftInverse(work, work);
  buff<complexFloat> out(taps.count, zero);
  work.copyTo(0, std::min(taps.count, n), out, 0);
  return out;
}

}  // namespace vc
