// The byte-valued spectrogram the candidate search and the likelihoods read.
#pragma once

#include <cstdint>

#include "modes/ft8/ft8Constants.h"
#include "runtime/buff.h"

namespace vc::ft8 {

// Bins of one tone spacing at this sample rate, computed in single precision as the protocol's
// decoders do (FT4 at 12000 Hz gives 288, where double precision would give 287); 0 or less when
// the rate gives none.
int binCount(const protocolParams& p, int sampleRate);

// Blocks of 2 x numBins samples the spectrogram of n samples holds: each block's second frame
// reaches 5 x numBins samples from its start. 0 or less when n is too short for one.
int blockCount(int n, int numBins);

// Levels in half-decibels, 2 x (dB + 120) clamped to 0..255, at two time and two frequency
// subdivisions of each block (one symbol) and bin (one tone spacing).
struct waterfall {
  static constexpr int timeOsr = 2;
  static constexpr int freqOsr = 2;

  int numBlocks = 0;
  int numBins = 0;
  int noiseLevel = 0;
  // numBlocks x timeOsr x freqOsr x numBins, from the pool and not initialised: the
  // spectrogram writes every byte.
  buff<std::uint8_t> mag;

  waterfall(int blocks, int bins)
      : numBlocks(blocks), numBins(bins),
        mag(static_cast<std::uint64_t>(blocks) * timeOsr * freqOsr * static_cast<std::uint64_t>(bins)) {}

  // The numBins levels of one block at one time and frequency subdivision.
  const std::uint8_t* row(int block, int timeSub, int freqSub) const {
    return mag.data + (static_cast<std::ptrdiff_t>(block * timeOsr + timeSub) * freqOsr + freqSub) * numBins;
  }
  // Distance in bytes between the same bin of consecutive blocks.
  int blockStride() const { return timeOsr * freqOsr * numBins; }
};

// Fills wf.mag and wf.noiseLevel from the samples; reads numBlocks x 2 x numBins + 3 x numBins
// samples.
void computeSpectrogram(const std::int16_t* samples, waterfall& wf);

}  // namespace vc::ft8
