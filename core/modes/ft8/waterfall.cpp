/*
 * Converts 16-bit samples into a grid of byte levels and estimates the noise floor from them. Each
 * frame is windowed, transformed and reduced to powers, which are stored as levels while a
 * histogram counts them. The noise level comes from that histogram once the grid is full. The grid
 * must be sized with binCount and blockCount first, since the transform reads as many samples as
 * the block count implies.
 */
#include "modes/ft8/waterfall.h"

#include <array>
#include <cmath>
#include <vector>

#include "chain/fft.h"

namespace vc::ft8 {

namespace {

// A sine-squared (Hann) window, 0 at both ends; dividing by 32000 also brings 16-bit samples to
// about -1..1.
std::vector<float> window(int nfft) {
  std::vector<float> w(static_cast<std::size_t>(nfft));
  for (int i = 0; i < nfft; ++i) {
    const float s = std::sin(static_cast<float>(i) * 3.1415927f / static_cast<float>(nfft - 1));
    w[static_cast<std::size_t>(i)] = s * s / 32000.0f;
  }
  return w;
}

std::uint8_t level(float power) {
  // The small term keeps the logarithm finite on silence: power 0 gives about -100 dB, a level
  // near 40, while power 1 gives 240.
  const float dB = 10.0f * std::log10(power + 1e-10f);
  const int v = static_cast<int>((dB + 120.0f) * 2.0f);
  return static_cast<std::uint8_t>(v < 0 ? 0 : v > 255 ? 255 : v);
}

}  // namespace

int binCount(const protocolParams& p, int sampleRate) {
  return static_cast<int>(static_cast<float>(sampleRate) / p.binsDivisor);
}

// For example, 180000 samples with 960 bins give (180000 - 2880) / 1920, rounded down to 92
// blocks.
int blockCount(int n, int numBins) { return (n - 3 * numBins) / (2 * numBins); }

void computeSpectrogram(const std::int16_t* samples, waterfall& wf) {
  const int numBins = wf.numBins;
  const int blockSize = 2 * numBins;
  const int subblock = numBins;
  // A frame two symbols long puts the transform's bins half a tone spacing apart, which provides
  // the two frequency subdivisions.
  const int nfft = 4 * numBins;
  const std::vector<float> w = window(nfft);
  const float norm = (2.0f / static_cast<float>(nfft)) * (2.0f / static_cast<float>(nfft));

  buff<float> frame(static_cast<std::uint64_t>(nfft));
  buff<complexFloat> spectrum(static_cast<std::uint64_t>(nfft / 2));
  std::vector<float> power(static_cast<std::size_t>(2 * numBins));
  std::array<std::uint64_t, 256> histogram{};
  // Written strictly in sequence, so the nesting of the loops below must match the layout that
  // waterfall::row computes.
  std::uint8_t* out = wf.mag.data;

  for (int block = 0; block < wf.numBlocks; ++block)
    for (int timeSub = 0; timeSub < waterfall::timeOsr; ++timeSub) {
      const std::int16_t* x = samples + block * blockSize + timeSub * subblock;
      for (int i = 0; i < nfft; ++i) frame[i] = static_cast<float>(x[i]) * w[static_cast<std::size_t>(i)];
      forwardRealFft(frame, spectrum);
      // Element 0 carries the Nyquist bin in its imaginary part; only bins below it are used.
      power[0] = spectrum[0].real() * spectrum[0].real() * norm;
      for (int k = 1; k < 2 * numBins; ++k) {
        const float re = spectrum[k].real();
        const float im = spectrum[k].imag();
        power[static_cast<std::size_t>(k)] = (re * re + im * im) * norm;
      }
      for (int freqSub = 0; freqSub < waterfall::freqOsr; ++freqSub)
        for (int bin = 0; bin < numBins; ++bin) {
          // Even transform bins belong to freqSub 0 and odd ones to freqSub 1: bin 10 takes 20 and
          // 21.
          const std::uint8_t v = level(power[static_cast<std::size_t>(2 * bin + freqSub)]);
          *out++ = v;
          ++histogram[v];
        }
    }

  // 30 % of the bytes, compared in integers so that an exact 30 % counts as reached.
  const std::uint64_t total = wf.mag.count;
  std::uint64_t seen = 0;
  wf.noiseLevel = 255;
  for (int v = 0; v < 256; ++v) {
    seen += histogram[static_cast<std::size_t>(v)];
    if (10 * seen >= 3 * total) {
      wf.noiseLevel = v;
      break;
    }
  }
}

}  // namespace vc::ft8
