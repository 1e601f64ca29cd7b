#include "chain/fftFilter.h"

#include <algorithm>

#include "chain/fft.h"
#include "runtime/arrayMath.h"

namespace vc {

namespace {

const complexFloat zero(0.0f, 0.0f);

}  // namespace

fftFilter::fftFilter(const buff<complexFloat>& taps)
    : input(fftLength, zero),
      accumulator(fftLength, zero),
      output(fftLength, zero),
      partitionCount(static_cast<std::int32_t>((taps.count + blockLength - 1) / blockLength)),
      historyIndex(0),
      inputBlock(buff<complexFloat>::slice(input, blockLength, blockLength)),
      outputBlock(buff<complexFloat>::slice(output, blockLength, blockLength)),
      blockSize(blockLength) {
  history.reserve(static_cast<std::size_t>(partitionCount));
  for (std::int32_t i = 0; i < partitionCount; ++i) history.emplace_back(fftLength, zero);
  setTaps(taps);
}

void fftFilter::setTaps(const buff<complexFloat>& taps) {
  const auto P = static_cast<std::size_t>(partitionCount);
  std::vector<buff<complexFloat>> spectra(P);
  // The inverse FFT does not scale, so its 1/1024 is folded into the taps.
  const float scale = 1.0f / static_cast<float>(fftLength);
  for (std::size_t i = 0; i < P; ++i) {
    buff<complexFloat> part(fftLength, zero);
    const std::size_t first = blockLength * i;
    if (first < taps.count) {
      const std::size_t k = std::min<std::size_t>(taps.count - first, blockLength);
      taps.copyTo(first, k, part, 0);
    }
    multiplyInto(part, scale, part);
    spectra[P - 1 - i] = fftForward(part, buff<complexFloat>(fftLength));
  }
  partitions = std::move(spectra);
}

void fftFilter::process() {
  if (output.empty()) return;
  const std::int32_t P = partitionCount;
  if (P == 0) {
    outputBlock.fill(zero);
  } else {
    buff<complexFloat>& newest = history[static_cast<std::size_t>(historyIndex)];
    fftForward(input, newest);
    // Partition i, kept at P-1-i, meets the spectrum of the input buffer i blocks older.
    auto partition = [&](std::int32_t i) -> const buff<complexFloat>& {
      return partitions[static_cast<std::size_t>(P - 1 - i)];
    };
    multiplyInto(newest, partition(0), accumulator);
    std::int32_t j = historyIndex;
    for (std::int32_t i = 1; i < P; ++i) {
      j = j == 0 ? P - 1 : j - 1;
      multiplyAccumulate(history[static_cast<std::size_t>(j)], partition(i), accumulator);
    }
    // Samples 0...511 of the result are wrapped around and discarded.
    fftInverse(accumulator, output);
    historyIndex = (historyIndex + 1) % P;
  }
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
