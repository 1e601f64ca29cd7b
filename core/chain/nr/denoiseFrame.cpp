/*
 * Runs one frame from samples to spectrum and back: high-pass, analysis, network gains, pitch
 * filter, gain smoothing and overlap-add. The state carries the filter memory, the network's
 * recurrent values, the last band gains and the half frame still to be added, so frames of one
 * signal must pass through the same state in order. A silent frame skips the network and the gains
 * but still goes through synthesis, because the previous frame's second half has yet to come out.
 */
#include "chain/nr/denoiseFrame.h"

#include <algorithm>
#include <cmath>
#include <cstddef>

#include "chain/nr/frameFeatures.h"
#include "chain/nr/spectrum.h"

namespace vc::nr {

namespace {

// Far beyond any audio in the 16-bit range (+150 dB), yet small enough that no square or sum of
// the analysis overflows.
constexpr float implausibleSample = 1e12f;

// False for NaN too.
bool plausible(std::span<const float, frameSize> x) {
  return std::all_of(x.begin(), x.end(), [](float v) { return std::abs(v) <= implausibleSample; });
}

}  // namespace

void highPassBiquad(std::span<float, frameSize> out, std::span<float, 2> memory,
                    std::span<const float, frameSize> in) {
  constexpr double a1 = 1.99599f;
  constexpr double a2 = 0.996f;
  float m0 = memory[0];
  float m1 = memory[1];
  // Each output needs just the input and m0, which already holds the delayed terms. From zero
  // memory an input of 1 gives y = 1, m0 = -0.00401 and m1 = 0.004, so a following 0 gives
  // -0.00401.
  for (std::size_t i = 0; i < frameSize; ++i) {
    const float x = in[i];
    const float y = x + m0;
    m0 = static_cast<float>(-2.0 * x + a1 * y) + m1;
    m1 = static_cast<float>(x - a2 * y);
    out[i] = y;
  }
  memory[0] = m0;
  memory[1] = m1;
}

void blendGains(std::span<float, bandCount> g, float amount) {
  const float a = amount / 100;
  // With amount 50, a gain of 0.2 becomes 0.1 + 0.5 = 0.6.
  for (float& gi : g) gi = gi * a + (1 - a);
}

void pitchFilter(std::span<complexFloat, binCount> X, std::span<const complexFloat, binCount> P,
                 std::span<const float, bandCount> Ex, std::span<const float, bandCount> Ep,
                 std::span<const float, bandCount> Exp, std::span<const float, bandCount> g) {
  std::array<float, bandCount> r;
  for (std::size_t i = 0; i < bandCount; ++i) {
    double ri = 1;
    // A correlation above the gain adds the delayed spectrum at full strength. Below it the
    // strength falls off: Exp 0.5 and g 0.8 give 0.09 / 0.481 = 0.187, whose root is 0.43. A gain
    // of 1 makes the numerator 0, so an unattenuated band receives nothing.
    if (!(Exp[i] > g[i])) {
      const float e2 = Exp[i] * Exp[i];
      const float g2 = g[i] * g[i];
      ri = e2 * (1 - g2) / (0.001 + g2 * (1 - e2));
    }
    ri = std::sqrt(std::clamp(ri, 0.0, 1.0));
    // The second root brings P to the level of X in this band; 1e-8 keeps a band without energy
    // from dividing by zero.
    r[i] = static_cast<float>(ri * std::sqrt(Ex[i] / (1e-8 + Ep[i])));
  }
  std::array<float, binCount> perBin;
  interpolateBandGain(perBin, r);
  for (std::size_t k = 0; k < binCount; ++k) X[k] += perBin[k] * P[k];

  // Adding P changed the band energies, so they are measured again before being scaled back to Ex.
  std::array<float, bandCount> newE;
  bandEnergy(newE, X);
  std::array<float, bandCount> norm;
  for (std::size_t i = 0; i < bandCount; ++i)
    norm[i] = static_cast<float>(std::sqrt(Ex[i] / (1e-8 + newE[i])));
  interpolateBandGain(perBin, norm);
  for (std::size_t k = 0; k < binCount; ++k) X[k] *= perBin[k];
}

float denoiseFrame(denoiseState& st, std::span<float, frameSize> out,
                   std::span<const float, frameSize> in, float amount) {
  alignas(64) std::array<float, frameSize> x;
  highPassBiquad(x, st.highPassMemory, in);
  // Testing the filtered samples also catches a bad value that arrived through the filter memory.
  if (!plausible(x)) {
    x.fill(0);
    st.highPassMemory.fill(0);
  }

  alignas(64) std::array<complexFloat, binCount> X;
  alignas(64) std::array<complexFloat, binCount> P;
  std::array<float, bandCount> Ex;
  std::array<float, bandCount> Ep;
  std::array<float, bandCount> Exp;
  std::array<float, featureCount> features;
  const bool silent = computeFrameFeatures(st, X, P, Ex, Ep, Exp, features, x, silenceThreshold);

  float vad = 0;
  if (!silent) {
    std::array<float, bandCount> g;
    computeRnn(st.network, g, vad, features);
    blendGains(g, amount);
    pitchFilter(X, P, Ex, Ep, Exp, g);
    for (std::size_t i = 0; i < bandCount; ++i) {
      // A gain may fall to no less than 0.6 of its last value per frame: after 1, network gains of
      // 0 yield 0.6, 0.36, 0.216. The pitch filter has already run with the unheld gains.
      g[i] = std::max(g[i], 0.6f * st.lastGains[i]);
      st.lastGains[i] = g[i];
    }
    std::array<float, binCount> perBin;
    interpolateBandGain(perBin, g);
    for (std::size_t k = 0; k < binCount; ++k) X[k] *= perBin[k];
  }

  alignas(64) std::array<float, windowSize> y;
  inverseTransform(y, X);
  applyWindow(y);
  // The first half completes the previous frame's stored tail; the second half waits in
  // synthesisMemory for the next call.
  for (std::size_t i = 0; i < frameSize; ++i) out[i] = y[i] + st.synthesisMemory[i];
  std::copy(y.begin() + frameSize, y.end(), st.synthesisMemory.begin());
  return vad;
}

}  // namespace vc::nr
