/*
 * Checks that a calibLine built with a null argument starts at zero.
 */
#include "chain/calibLine.h"

#include <gtest/gtest.h>

#include <memory>

namespace {

TEST(calibLine, newPointReadsZeros) {
  const auto p = std::make_shared<vc::calibLine>(nullptr);
  EXPECT_EQ(p->inp.get(), 0.0);
  EXPECT_EQ(p->outp.get(), 0.0);
}

}  // namespace
