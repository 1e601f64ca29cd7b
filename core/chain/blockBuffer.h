// Work buffer of the AM, FM and SSB modulators: a 512-sample block with `history` samples of
// filter history kept in front of it, in one allocation.
#pragma once

#include <cstdint>

#include "runtime/buff.h"

namespace vc {

class blockBuffer {
 public:
  static constexpr std::uint64_t blockSize = 512;

  explicit blockBuffer(std::uint64_t history)
      : wholeArray_(history + blockSize),
        block_(buff<complexFloat>::slice(wholeArray_, history, blockSize)),
        whole_(buff<complexFloat>::slice(wholeArray_, 0, history + blockSize)),
        history_(history),
        blockStart_(block_.data),
        blockEnd_(block_.data + blockSize) {
    // The whole array starts cleared: the modulators' first block must see a silent history.
    wholeArray_.fill(complexFloat(0.0f, 0.0f));
  }

  buff<complexFloat> wholeView() const { return whole_; }
  buff<complexFloat> blockView() const { return block_; }
  std::uint64_t history() const noexcept { return history_; }
  complexFloat* blockStart() const noexcept { return blockStart_; }
  complexFloat* blockEnd() const noexcept { return blockEnd_; }

 private:
  buff<complexFloat> wholeArray_;
  buff<complexFloat> block_;
  buff<complexFloat> whole_;
  std::uint64_t history_;
  complexFloat* blockStart_;
  complexFloat* blockEnd_;
};

}  // namespace vc
