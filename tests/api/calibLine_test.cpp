/*
 * Binds both values of a calibLine point to one recorder, sets them, and pumps updates to show
 * that neither the sets nor a later bind calls back. The callbacks share one count, so a stray
 * delivery from either value fails the test.
 */
#include <gtest/gtest.h>

#include <chrono>

#include "frontend.h"

namespace {

using namespace std::chrono_literals;
using vc::test::Recorder;

Recorder<double> seen;

TEST(calibLineFrontEnd, newPointHoldsZerosUnpublishedAndSetsAreNotEchoed) {
  vc::test::Library lib;
  lib.init(vc::test::tempLogPath("calibLine"));
  auto create = lib.sym<void*()>("calibLine_create");
  auto release = lib.sym<void(void*)>("calibLine_release");
  auto bindInp = lib.sym<void(void*, void (*)(double))>("calibLine_bindinp");
  auto bindOutp = lib.sym<void(void*, void (*)(double))>("calibLine_bindoutp");
  auto setInp = lib.sym<void(void*, double)>("calibLine_setinp");
  auto setOutp = lib.sym<void(void*, double)>("calibLine_setoutp");

  void* p = create();
  ASSERT_NE(p, nullptr);
  bindInp(p, [](double v) { seen.add(v); });
  bindOutp(p, [](double v) { seen.add(v); });
  setInp(p, 600.0);
  setOutp(p, 1.5);
  // The absence of a callback gives no event to wait for, so updates are pumped for a fixed time.
  lib.pumpFor(200ms);
  EXPECT_EQ(seen.size(), 0u);
  // A later bind still has nothing to deliver: the engine never published these values.
  bindInp(p, [](double v) { seen.add(v); });
  lib.pumpFor(100ms);
  EXPECT_EQ(seen.size(), 0u);
  release(p);
}

}  // namespace
