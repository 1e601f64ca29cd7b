/*
 * Convolves a complex signal with a long response by multiplying spectra. setTaps() turns each
 * stretch of 512 taps into a spectrum once; process() transforms the two latest input blocks
 * together, multiplies the kept input spectra by the taps of matching age, sums the products and
 * transforms back. inputBlock and outputBlock are the upper halves of input and output, so a
 * caller writes and reads the transform buffers themselves.
 */
#include "chain/fftFilter.h"

#include <algorithm>

#include "runtime/arrayMath.h"

namespace vc {

namespace {

const complexFloat zero(0.0f, 0.0f);

buff<complexFloat> zeroFftArray() {
  buff<complexFloat> b = fftArray(fftFilter::fftLength);
  b.fill(zero);
  return b;
}

}  // namespace

// The partition count rounds up: 512 taps give one, 513 give two, an empty set gives zero.
fftFilter::fftFilter(const buff<complexFloat>& taps)
    : input(zeroFftArray()),
      accumulator(zeroFftArray()),
      output(zeroFftArray()),
      partitionCount(static_cast<std::int32_t>((taps.count + blockLength - 1) / blockLength)),
      historyIndex(0),
      inputBlock(buff<complexFloat>::slice(input, blockLength, blockLength)),
      outputBlock(buff<complexFloat>::slice(output, blockLength, blockLength)),
      blockSize(blockLength),
      fft_(fftLength),
      spectra_(static_cast<std::size_t>(partitionCount)),
      responses_(static_cast<std::size_t>(partitionCount)) {
  history.reserve(static_cast<std::size_t>(partitionCount));
  for (std::int32_t i = 0; i < partitionCount; ++i) history.push_back(zeroFftArray());
  setTaps(taps);
}

void fftFilter::setTaps(const buff<complexFloat>& taps) {
  const auto P = static_cast<std::size_t>(partitionCount);
  std::vector<buff<complexFloat>> spectra(P);
  // The inverse FFT does not scale, so its 1/1024 is folded into the taps.
  const float scale = 1.0f / static_cast<float>(fftLength);
  complexFftPlan* plan = fft_.get();
  for (std::size_t i = 0; i < P; ++i) {
    buff<complexFloat> part = zeroFftArray();
    const std::size_t first = blockLength * i;
    // With P = 3 and 700 taps the partitions take 512, 188 and 0 taps; whatever is not copied
    // stays zero.
    if (first < taps.count) {
      const std::size_t k = std::min<std::size_t>(taps.count - first, blockLength);
      taps.copyTo(first, k, part, 0);
    }
    multiplyInto(part, scale, part);
    plan->forward(part.data, part.data);
    spectra[P - 1 - i] = part;
  }
  partitions = std::move(spectra);
}

void fftFilter::process() {
  // A default-constructed filter has neither buffers nor a plan to run.
  if (output.empty()) return;
  const std::int32_t P = partitionCount;
  if (P == 0) {
    outputBlock.fill(zero);
  } else {
    complexFftPlan* plan = fft_.get();
    plan->forward(input.data, history[static_cast<std::size_t>(historyIndex)].data);
    // Partition i, kept at P-1-i, meets the spectrum of the input buffer i blocks older.
    std::int32_t j = historyIndex;
    // With P = 3 and historyIndex 1 the slots are visited 1, 0, 2: newest spectrum to oldest.
    for (std::int32_t i = 0; i < P; ++i) {
      spectra_[static_cast<std::size_t>(i)] = history[static_cast<std::size_t>(j)].data;
      responses_[static_cast<std::size_t>(i)] = partitions[static_cast<std::size_t>(P - 1 - i)].data;
      j = j == 0 ? P - 1 : j - 1;
    }
    sumOfProducts(spectra_.data(), responses_.data(), spectra_.size(), accumulator);
    // Samples 0...511 of the result are wrapped around and discarded.
    plan->inverse(accumulator.data, output.data);
    historyIndex = (historyIndex + 1) % P;
  }
  // The current block becomes the previous one, which must wait until the forward transform has
  // read both halves.
  input.copyTo(blockLength, blockLength, input, 0);
}

void fftFilter::clear() {
  input.fill(zero);
  accumulator.fill(zero);
  output.fill(zero);
  for (auto& h : history) h.fill(zero);
  historyIndex = 0;
}

}  // namespace vc
