// A channel's spectrum: 2048-point power spectra of its IQ input, zoomed in around the spectrum
// centre by a second down-converter or zoomed out with the radio's wideband samples beyond the
// IQ band, overlapped, averaged at high rates, throttled while off screen, and handed to the
// front end through the render-update queue.
#include <algorithm>
#include <cmath>
#include <cstring>
#include <iostream>

#include "chain/channelPlan.h"
#include "chain/fft.h"
#include "chain/vtrx.h"
#include "runtime/clientUpdates.h"

namespace vc {

namespace {

constexpr double pi = 3.1415927;
constexpr float outsideBand = 1e-20f;
constexpr float floorPower = 1e-38f;

// A bin position computed in double, bounded so that a far-off frequency converts safely.
int64_t binIndex(double x) { return static_cast<int64_t>(std::clamp(x, -1.0e9, 1.0e9)); }

}  // namespace

void vtrx::processRxSpectrumChunk(const buff<complexFloat>& chunk, int64_t centreFrequency, int32_t sampleRate,
                                  const buff<float>& widebandBlock, double widebandSpan) {
  // Nobody listens: the spectrum is not computed, and starts afresh at the new centre once bound.
  if (!newSpectrum.get()) {
    specLastFreq = specFreq.get();
    return;
  }
  if (sampleRate <= 0 || chunk.empty()) return;
  const double zoom = spectrumZoom(specZoom.get(), sampleRate);
  const bool onScreen = foregroundDisplay.get();
  if (!onScreen) {
    const int64_t elapsed = specElapsedMs + static_cast<int64_t>(chunk.count) * 1000 / sampleRate;
    specElapsedMs = static_cast<int32_t>(std::min<int64_t>(elapsed, 1 << 30));
    if (specElapsedMs < 500 - int64_t{spectrumLength} * 1000 / sampleRate) return;
  }
  const int32_t whole = zoom > 1.0 ? static_cast<int32_t>(zoom) : 1;
  const int32_t averageCount = spectrumAverageCount(sampleRate, zoom);
  const int32_t overlap = spectrumOverlap(onScreen, zoom, waterfallSpeed.get());

  uint64_t pos = 0;
  uint64_t remaining = chunk.count;
  while (remaining > 0) {
    const auto free = static_cast<uint64_t>(spectrumLength - specFill);
    uint64_t m = 0;
    int64_t bandCentre = centreFrequency;
    double effectiveRate = sampleRate;
    double zoomOut = zoom;
    if (whole > 1) {
      const auto Z = static_cast<uint64_t>(whole);
      m = std::min(Z * free, remaining) / Z;
      const double phaseStep =
          (static_cast<double>(centreFrequency) - static_cast<double>(specLastFreq)) * pi * 2 / sampleRate;
      if (m > 0)
        specDownConverter.run(phaseStep, whole, slice(chunk, pos, m * Z), slice(specInput, static_cast<uint64_t>(specFill), m));
      // Beyond half the input rate the zoom cannot follow the spectrum centre.
      if (std::abs(phaseStep) < 3.14) bandCentre = specLastFreq;
      effectiveRate = static_cast<double>(sampleRate / whole);
      zoomOut = 1.0;
    } else {
      m = std::min(free, remaining);
      chunk.copyTo(pos, m, specInput, static_cast<uint64_t>(specFill));
    }
    specFill += static_cast<int32_t>(m);
    const uint64_t consumed = m * static_cast<uint64_t>(whole);
    if (consumed == 0) {
      std::cout << zoom << " " << free << " " << m << " ############" << std::endl;
      specFill = 0;
      return;
    }
    pos += consumed;
    remaining -= consumed;
    if (specFill == spectrumLength)
      makeSpectrum(effectiveRate, zoomOut, bandCentre, averageCount, overlap, sampleRate, widebandBlock, widebandSpan);
  }
}

void vtrx::makeSpectrum(double effectiveRate, double zoomOut, int64_t bandCentre, int32_t averageCount, int32_t overlap,
                        int32_t sampleRate, const buff<float>& widebandBlock, double widebandSpan) {
  specElapsedMs = 0;
  // The window goes on a copy: with overlap the kept samples are used again, unwindowed.
  for (int32_t i = 0; i < spectrumLength; ++i) specScratch[i] = specInput[i] * specWindow[i];
  fftForward(specScratch, specScratch);

  const auto a = static_cast<double>(static_cast<int64_t>(effectiveRate) / 2);
  const double last = static_cast<double>(specLastFreq);
  const double start = last - a / zoomOut;
  const double end = last + a / zoomOut;
  const double binWidth = (end - start) / spectrumLength;
  const double W = static_cast<double>(bandCentre);
  const int64_t B = binIndex((W - a - start) / binWidth);
  const int64_t C = binIndex((W + a - start) / binWidth);

  buff<float> line(spectrumLength);
  // Zoomed out, the bins beyond the IQ band come from the radio's wideband ADC samples.
  buff<complexFloat> wide;
  const bool haveWide = zoomOut < 1.0 && widebandBlock.count == static_cast<uint64_t>(spectrumLength) &&
                        std::isfinite(widebandSpan) && widebandSpan > 0.0;
  if (haveWide) {
    buff<float> windowed(widebandBlock.count);
    for (uint64_t i = 0; i < widebandBlock.count; ++i) windowed[i] = widebandBlock[i] * wideWindow[i];
    wide = realFft(windowed);
  }
  const int64_t halfWide = spectrumLength / 2;
  const double wideScale = 10.0 / (static_cast<double>(halfWide) * halfWide);
  auto outer = [&](int64_t i) {
    if (!haveWide) return outsideBand;
    const double h = std::trunc((start + static_cast<double>(i) * binWidth) * halfWide / widebandSpan);
    if (!(h >= 0.0 && h < static_cast<double>(halfWide))) return outsideBand;
    const complexFloat y = wide[static_cast<std::size_t>(h)];
    // Element 0 carries the Nyquist bin in its imaginary part.
    const double power = h == 0.0 ? double{y.real()} * y.real() : std::norm(std::complex<double>(y));
    return static_cast<float>(power * wideScale) + floorPower;
  };
  const int64_t lastBin = spectrumLength - 1;
  for (int64_t i = 0; i <= std::min(B - 1, lastBin); ++i) line[static_cast<std::size_t>(i)] = outer(i);
  for (int64_t i = std::max<int64_t>(C + 1, 0); i <= lastBin; ++i) line[static_cast<std::size_t>(i)] = outer(i);
  if (B < spectrumLength && C > 0) {
    // Single precision over the whole transform, which vectorises; a few units in the last place
    // of a display value. Each part is scaled before it is squared, so a transform value whose
    // power stays finite once scaled does not overflow on the way.
    float power[spectrumLength];
    const float rootScale = std::sqrt(10.0f) / static_cast<float>(spectrumLength);
    const auto* X = reinterpret_cast<const float*>(specScratch.data);
    for (int32_t k = 0; k < spectrumLength; ++k) {
      const float re = X[2 * k] * rootScale, im = X[2 * k + 1] * rootScale;
      power[k] = (re * re + im * im) + floorPower;
    }
    const int64_t step = zoomOut >= 1.0 ? 1 : static_cast<int64_t>(1.0 / zoomOut);
    int64_t j = (B < 0 ? -B : 0) - spectrumLength / 2;
    for (int64_t i = std::clamp<int64_t>(B, 0, lastBin); i <= std::clamp<int64_t>(C, 0, lastBin); ++i, j += step) {
      // A negative j is the lower half of the band: the negative frequencies at the FFT's top.
      const int64_t k = j < 0 ? j + spectrumLength : j;
      line[static_cast<std::size_t>(i)] = k >= 0 && k < spectrumLength ? power[k] : outsideBand;
    }
  }

  ++specAverageCount;
  if (averageCount > 1 && specAverageCount <= averageCount) {
    if (specAverageCount == 1)
      std::memcpy(specAverage.data, line.data, sizeof(float) * spectrumLength);
    else
      for (int32_t i = 0; i < spectrumLength; ++i) specAverage[i] += line[i];
  }
  if (specAverageCount >= averageCount) {
    if (averageCount > 1) {
      const float share = 1.0f / static_cast<float>(specAverageCount);
      for (int32_t i = 0; i < spectrumLength; ++i) line[i] = specAverage[i] * share;
    }
    specAverageCount = 0;
    clientUpdates::process().postArray(clientUpdates::queue::render, newSpectrum, *this, line, start, end, sampleRate);
  }

  specLastFreq = specFreq.get();
  if (overlap > 1) {
    const int32_t fresh = spectrumLength / overlap;
    std::memmove(specInput.data, specInput.data + fresh, sizeof(complexFloat) * static_cast<std::size_t>(spectrumLength - fresh));
    specFill = spectrumLength - fresh;
  } else {
    specFill = 0;
  }
}

}  // namespace vc
