// Fast-convolution FIR filter for every long filter of the chain: uniformly partitioned
// overlap-save on fixed blocks of 512 complex samples with 1024-point FFTs. A response of any
// length costs the latency of one block; longer responses only add multiply-accumulates.
//
// Per block: write 512 samples into inputBlock, call process(), read outputBlock before the
// next process(). Taps may be replaced between blocks without losing the input history.
#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

#include "chain/fft.h"
#include "runtime/buff.h"

namespace vc {

class fftFilter {
 public:
  static constexpr std::size_t blockLength = 512;
  static constexpr std::size_t fftLength = 2 * blockLength;

  // Spectra of the tap partitions; partition i (taps 512i ... 512i+511) is kept at P-1-i.
  std::vector<buff<complexFloat>> partitions;
  // The previous input block in 0...511, the current one in 512...1023. input, accumulator,
  // output and the history meet the transforms' alignment, so the FFTs run on them directly.
  buff<complexFloat> input;
  buff<complexFloat> accumulator;
  buff<complexFloat> output;
  // Spectra of the last P input buffers: the frequency-domain delay line.
  std::vector<buff<complexFloat>> history;
  std::int32_t partitionCount = 0;
  std::int32_t historyIndex = 0;
  buff<complexFloat> inputBlock;
  buff<complexFloat> outputBlock;
  std::size_t blockSize = blockLength;

  // The empty filter: a member waiting to be assigned a filter built from taps.
  fftFilter() = default;
  // P = ceil(n / 512) partitions, fixed for the life of the filter. A filter built from no taps
  // passes nothing: its output blocks are zero.
  explicit fftFilter(const buff<complexFloat>& taps);

  // Replaces the partition spectra; a longer tap set is cut at 512P, a shorter one padded.
  void setTaps(const buff<complexFloat>& taps);
  void process();
  // Forgets the input; the response stays.
  void clear();

 private:
  heldComplexPlan fft_;
  // Per block, the spectra each partition meets, in partition order; sized once.
  std::vector<const complexFloat*> spectra_;
  std::vector<const complexFloat*> responses_;
};

}  // namespace vc
