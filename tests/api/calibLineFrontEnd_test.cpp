// A calibLine point through the C interface. What it holds is checked inside the engine, in
// tests/chain/calibLine_test.cpp: the C interface shows a value only once the engine publishes it.
#include <gtest/gtest.h>

#include "frontend.h"

namespace {

using vc::test::Recorder;

Recorder<double> seen;
Recorder<int32_t> echoes;

TEST(calibLineFrontEnd, newPointIsUnpublishedAndSetsAreNotEchoed) {
  vc::test::Library lib;
  lib.init(vc::test::tempLogPath("calibLine"));
  auto create = lib.sym<void*()>("calibLine_create");
  auto release = lib.sym<void(void*)>("calibLine_release");
  auto bindInp = lib.sym<void(void*, void (*)(double))>("calibLine_bindinp");
  auto bindOutp = lib.sym<void(void*, void (*)(double))>("calibLine_bindoutp");
  auto setInp = lib.sym<void(void*, double)>("calibLine_setinp");
  auto setOutp = lib.sym<void(void*, double)>("calibLine_setoutp");
  auto ping = lib.sym<void(void*, int32_t)>("asyncObject_Ping");
  auto bindEcho = lib.sym<void(void*, void (*)(int32_t))>("asyncObject_bindEcho");
  // Everything queued for the point so far, and every update it posted, has arrived once the
  // Echo of a later Ping comes back: one executor's updates arrive in order.
  void* p = create();
  ASSERT_NE(p, nullptr);
  bindEcho(p, [](int32_t v) { echoes.add(v); });
  auto settle = [&](int32_t n) {
    ping(p, n);
    ASSERT_TRUE(lib.pumpUntil([n] { return echoes.size() == static_cast<std::size_t>(n); }));
  };

  bindInp(p, [](double v) { seen.add(v); });
  bindOutp(p, [](double v) { seen.add(v); });
  setInp(p, 600.0);
  setOutp(p, 1.5);
  settle(1);
  EXPECT_EQ(seen.size(), 0u);
  // A later bind still has nothing to deliver: the engine never published these values.
  bindInp(p, [](double v) { seen.add(v); });
  settle(2);
  EXPECT_EQ(seen.size(), 0u);
  release(p);
}

}  // namespace
