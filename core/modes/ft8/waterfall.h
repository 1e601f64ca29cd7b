// The byte-valued spectrogram the candidate search and the likelihoods read.
#pragma once

#include <cstdint>
#include <vector>

namespace vc::ft8 {

// Levels in half-decibels, 2 x (dB + 120) clamped to 0..255, at two time and two frequency
// subdivisions of each block (one symbol) and bin (one tone spacing).
struct waterfall {
  static constexpr int timeOsr = 2;
  static constexpr int freqOsr = 2;

  int numBlocks = 0;
  int numBins = 0;
  int noiseLevel = 0;
  std::vector<std::uint8_t> mag;  // numBlocks x timeOsr x freqOsr x numBins

  waterfall(int blocks, int bins)
      : numBlocks(blocks), numBins(bins),
        mag(static_cast<std::size_t>(blocks) * timeOsr * freqOsr * bins) {}

  // The numBins levels of one block at one time and frequency subdivision.
  const std::uint8_t* row(int block, int timeSub, int freqSub) const {
    return mag.data() + (static_cast<std::ptrdiff_t>(block * timeOsr + timeSub) * freqOsr + freqSub) * numBins;
  }
  // Distance in bytes between the same bin of consecutive blocks.
  int blockStride() const { return timeOsr * freqOsr * numBins; }
};

// Fills wf.mag and wf.noiseLevel from the samples; reads numBlocks x 2 x numBins + 3 x numBins
// samples.
void computeSpectrogram(const std::int16_t* samples, waterfall& wf);

}  // namespace vc::ft8
