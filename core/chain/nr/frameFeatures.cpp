/*
 * Turns a high-passed frame into two windowed spectra, their band sums and the network's inputs.
 * computeFrameFeatures transforms the frame joined to the previous one, brings the pitch buffer up
 * to date, finds the period and transforms the window lying one period earlier. All of this runs
 * before the silence test, so the window and pitch memories stay continuous through silent frames,
 * while the cepstral ring moves on the other frames only.
 */
#include "chain/nr/frameFeatures.h"

#include <algorithm>
#include <cmath>
#include <cstddef>

#include "chain/nr/pitchAnalysis.h"
#include "chain/nr/spectrum.h"

namespace vc::nr {

namespace {

constexpr std::size_t firstDelta = bandCount;                        // 22..27
constexpr std::size_t firstSecondDelta = bandCount + deltaCepstra;  // 28..33
constexpr std::size_t firstPitchCorr = bandCount + 2 * deltaCepstra;  // 34..39
constexpr std::size_t pitchFeature = bandCount + 3 * deltaCepstra;    // 40
constexpr std::size_t variabilityFeature = pitchFeature + 1;          // 41

void analyse(denoiseState& st, std::span<complexFloat, binCount> X, std::span<float, bandCount> Ex,
             std::span<const float, frameSize> in) {
  alignas(64) std::array<float, windowSize> x;
  // The previous frame has to be read out before analysisMemory takes the new one.
  std::copy(st.analysisMemory.begin(), st.analysisMemory.end(), x.begin());
  std::copy(in.begin(), in.end(), x.begin() + frameSize);
  std::copy(in.begin(), in.end(), st.analysisMemory.begin());
  applyWindow(x);
  forwardTransform(X, x);
  bandEnergy(Ex, X);
}

int findPeriod(denoiseState& st) {
  alignas(64) std::array<float, halfRateSize> halfRate;
  pitchDownsample(st.pitchBuffer, halfRate);
  // The search counts lags from the oldest sample: lag 0 means a period of 768, lag 468 one of
  // 300.
  int period = pitchMaxPeriod - pitchSearch(halfRate);
  st.lastPitchGain = removeDoubling(halfRate, period, st.lastPitchPeriod, st.lastPitchGain);
  st.lastPitchPeriod = period;
  return period;
}

// Smallest squared distance of each remembered cepstrum to any other, averaged.
float spectralVariability(const denoiseState& st) {
  float total = 0;
  for (std::size_t i = 0; i < cepstralHistory; ++i) {
    float nearest = 1e15f;
    for (std::size_t j = 0; j < cepstralHistory; ++j) {
      // A row is at distance 0 from itself, which would make every minimum 0.
      if (j == i) continue;
      float dist = 0;
      for (std::size_t k = 0; k < bandCount; ++k) {
        const float d = st.cepstralMemory[i][k] - st.cepstralMemory[j][k];
        dist += d * d;
      }
      nearest = std::min(nearest, dist);
    }
    total += nearest;
  }
  return total / cepstralHistory;
}

}  // namespace

bool computeFrameFeatures(denoiseState& st, std::span<complexFloat, binCount> X,
                          std::span<complexFloat, binCount> P, std::span<float, bandCount> Ex,
                          std::span<float, bandCount> Ep, std::span<float, bandCount> Exp,
                          std::span<float, featureCount> features,
                          std::span<const float, frameSize> in, float threshold) {
  analyse(st, X, Ex, in);

  std::copy(st.pitchBuffer.begin() + frameSize, st.pitchBuffer.end(), st.pitchBuffer.begin());
  std::copy(in.begin(), in.end(), st.pitchBuffer.end() - frameSize);
  const int period = findPeriod(st);

  alignas(64) std::array<float, windowSize> p;
  // The current window is samples 768 to 1791 of the buffer; a period of 300 starts the copy at
  // 468 instead. removeDoubling returns periods from 60 to 767, which keeps the start inside the
  // buffer.
  std::copy_n(st.pitchBuffer.begin() + (pitchMaxPeriod - period), windowSize, p.begin());
  applyWindow(p);
  forwardTransform(P, p);
  bandEnergy(Ep, P);
  bandCorrelation(Exp, X, P);
  // Scales the correlation to about -1 to 1; the 0.001 keeps the division finite, giving 0, when a
  // band is empty.
  for (std::size_t i = 0; i < bandCount; ++i)
    Exp[i] = static_cast<float>(Exp[i] / std::sqrt(0.001 + static_cast<double>(Ex[i] * Ep[i])));

  std::array<float, bandCount> pitchCepstrum;
  bandDct(pitchCepstrum, Exp);
  std::copy_n(pitchCepstrum.begin(), deltaCepstra, features.begin() + firstPitchCorr);
  features[firstPitchCorr] = static_cast<float>(features[firstPitchCorr] - 1.3);
  features[firstPitchCorr + 1] = static_cast<float>(features[firstPitchCorr + 1] - 0.9);
  features[pitchFeature] = static_cast<float>(0.01 * (period - 300));

  // Log band energies, each floored 7 decades below the largest so far and 1.5 below the last.
  std::array<float, bandCount> logE;
  float logMax = -2;
  float follow = -2;
  float E = 0;
  for (std::size_t i = 0; i < bandCount; ++i) {
    float L = static_cast<float>(std::log10(0.01 + static_cast<double>(Ex[i])));
    // A band at 3 followed by empty ones, whose own log is -2, gives 3, 1.5, 0, -1.5, -2.
    L = std::max(logMax - 7, std::max(follow - 1.5f, L));
    logMax = std::max(logMax, L);
    follow = std::max(follow - 1.5f, L);
    logE[i] = L;
    E += Ex[i];
  }
  if (E < threshold) {
    std::fill(features.begin(), features.end(), 0.0f);
    return true;
  }

  bandDct(features.first<bandCount>(), logE);
  // Taken off before the row is stored, so the three-row sum below carries each offset three
  // times, while both differences cancel it once three frames are in the ring.
  features[0] -= 12;
  features[1] -= 4;

  const auto index = static_cast<std::size_t>(st.memoryIndex);
  auto& c0 = st.cepstralMemory[index];
  // Adding the ring's length first keeps the unsigned index from going below zero: index 0 gives
  // rows 7 and 6.
  const auto& c1 = st.cepstralMemory[(index + cepstralHistory - 1) % cepstralHistory];
  const auto& c2 = st.cepstralMemory[(index + cepstralHistory - 2) % cepstralHistory];
  std::copy_n(features.begin(), bandCount, c0.begin());
  st.memoryIndex = static_cast<int>((index + 1) % cepstralHistory);
  for (std::size_t i = 0; i < deltaCepstra; ++i) {
    features[i] = c0[i] + c1[i] + c2[i];
    features[firstDelta + i] = c0[i] - c2[i];
    features[firstSecondDelta + i] = c0[i] - 2 * c1[i] + c2[i];
  }
  features[variabilityFeature] = static_cast<float>(spectralVariability(st) - 2.1);
  return false;
}

}  // namespace vc::nr
