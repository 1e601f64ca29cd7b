/*
 * Moves frames between time and frequency, and values between the 513 bins and the 22 bands. The
 * band sums and the gain interpolation share one walk over the bins, so gains are spread with the
 * same triangles that weighted the energies. The forward transform carries the whole 1/1024 scale
 * and the inverse none, so a round trip restores the level.
 */
#include "chain/nr/spectrum.h"

#include <cstddef>

#include "chain/fft.h"
#include "chain/nr/denoiseTables.h"

namespace vc::nr {

namespace {

template <class T>
buff<T> view(T* data, std::size_t n) {
  buff<T> b;
  b.data = data;
  b.count = n;
  return b;
}

constexpr int lastBandBin = binsPerEdgeUnit * bandEdges[bandCount - 1];

// Visits every bin below 400 with its band i and its fraction f of the way to edge i + 1.
template <class F>
void forEachBandBin(F&& visit) {
  for (int i = 0; i < bandCount - 1; ++i) {
    const int first = binsPerEdgeUnit * bandEdges[static_cast<std::size_t>(i)];
    const int size = binsPerEdgeUnit * (bandEdges[static_cast<std::size_t>(i) + 1] -
                                        bandEdges[static_cast<std::size_t>(i)]);
    // With a size of 4, f runs 0, 0.25, 0.5, 0.75; the bin at the next edge belongs to the
    // following band with f = 0.
    for (int j = 0; j < size; ++j)
      visit(i, static_cast<std::size_t>(first + j), static_cast<float>(j) / static_cast<float>(size));
  }
}

}  // namespace

void applyWindow(std::span<float, windowSize> x) {
  const auto& w = sharedTables().halfWindow;
  for (std::size_t i = 0; i < frameSize; ++i) {
    x[i] *= w[i];
    x[windowSize - 1 - i] *= w[i];
  }
}

void forwardTransform(std::span<complexFloat, binCount> out, std::span<float, windowSize> in) {
  // The real transform packs the Nyquist bin into the imaginary part of bin 0.
  alignas(64) complexFloat packed[windowSize / 2];
  forwardRealFft(view(in.data(), windowSize), view(packed, windowSize / 2));
  constexpr float scale = 1.0f / windowSize;
  // Bins 0 and 512 of a real frame have no imaginary part, which is why the two can share one
  // packed element.
  out[0] = {packed[0].real() * scale, 0.0f};
  out[windowSize / 2] = {packed[0].imag() * scale, 0.0f};
  for (std::size_t k = 1; k < windowSize / 2; ++k) out[k] = packed[k] * scale;
}

void inverseTransform(std::span<float, windowSize> out,
                      std::span<const complexFloat, binCount> in) {
  alignas(64) complexFloat full[windowSize];
  alignas(64) complexFloat time[windowSize];
  for (std::size_t k = 0; k < binCount; ++k) full[k] = in[k];
  // Bin 513 is the conjugate of bin 511 and bin 1023 that of bin 1; this symmetry makes the result
  // real.
  for (std::size_t k = binCount; k < windowSize; ++k) full[k] = std::conj(in[windowSize - k]);
  fftInverse(view(full, windowSize), view(time, windowSize));
  for (std::size_t n = 0; n < windowSize; ++n) out[n] = time[n].real();
}

void bandEnergy(std::span<float, bandCount> out, std::span<const complexFloat, binCount> X) {
  float sum[bandCount] = {};
  forEachBandBin([&](int i, std::size_t bin, float f) {
    float p = X[bin].real() * X[bin].real();
    p += X[bin].imag() * X[bin].imag();
    // A bin a quarter of the way along with power 8 gives 6 to band i and 2 to band i + 1.
    sum[i] += (1 - f) * p;
    sum[i + 1] += f * p;
  });
  // The end bands have a neighbour on one side only and so collect just half a triangle.
  sum[0] *= 2;
  sum[bandCount - 1] *= 2;
  for (std::size_t i = 0; i < bandCount; ++i) out[i] = sum[i];
}

void bandCorrelation(std::span<float, bandCount> out, std::span<const complexFloat, binCount> X,
                     std::span<const complexFloat, binCount> P) {
  float sum[bandCount] = {};
  forEachBandBin([&](int i, std::size_t bin, float f) {
    float p = X[bin].real() * P[bin].real();
    p += X[bin].imag() * P[bin].imag();
    sum[i] += (1 - f) * p;
    sum[i + 1] += f * p;
  });
  // Weights and doubling must match bandEnergy's, or the ratio formed in computeFrameFeatures
  // would no longer stay within -1 to 1.
  sum[0] *= 2;
  sum[bandCount - 1] *= 2;
  for (std::size_t i = 0; i < bandCount; ++i) out[i] = sum[i];
}

void interpolateBandGain(std::span<float, binCount> out, std::span<const float, bandCount> band) {
  forEachBandBin([&](int i, std::size_t bin, float f) {
    out[bin] = (1 - f) * band[static_cast<std::size_t>(i)] + f * band[static_cast<std::size_t>(i) + 1];
  });
  // The walk stops below bin 400, so the rest of out would otherwise keep its old contents.
  for (std::size_t k = lastBandBin; k < binCount; ++k) out[k] = 0;
}

void bandDct(std::span<float, bandCount> out, std::span<const float, bandCount> in) {
  const auto& t = sharedTables().dct;
  for (std::size_t i = 0; i < bandCount; ++i) {
    float sum = 0;
    // Rows of the table are input positions and columns are coefficients. The spans must not
    // overlap, since in is read again after each write to out.
    for (std::size_t j = 0; j < bandCount; ++j) sum += in[j] * t[j * bandCount + i];
    out[i] = sum * 0.30151135f;
  }
}

}  // namespace vc::nr
