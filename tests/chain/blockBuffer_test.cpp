#include "chain/blockBuffer.h"

#include <gtest/gtest.h>

#include <cstdint>

namespace vc {
namespace {

TEST(blockBuffer, keepsTheHistoryInFrontOfA512SampleBlockAllCleared) {
  // The modulators' six samples, and a history longer than the block.
  for (std::uint64_t history : {0u, 6u, 600u}) {
    SCOPED_TRACE(history);
    blockBuffer b(history);
    const auto whole = b.wholeView();
    const auto block = b.blockView();
    EXPECT_EQ(b.history(), history);
    EXPECT_EQ(whole.count, history + 512);
    EXPECT_EQ(block.count, 512u);
    EXPECT_EQ(block.data, whole.data + history);
    EXPECT_EQ(b.blockStart(), block.data);
    EXPECT_EQ(b.blockEnd(), block.data + 512);
    for (auto v : whole) ASSERT_EQ(v, complexFloat(0.0f));
    // The views share one array: the block is the tail of the whole view.
    block[0] = complexFloat(1.0f, 2.0f);
    EXPECT_EQ(b.wholeView()[history], complexFloat(1.0f, 2.0f));
  }
}

}  // namespace
}  // namespace vc
