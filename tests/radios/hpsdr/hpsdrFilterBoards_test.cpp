// The open-collector selection from the band tables, the power calibration curve, and the
// refusal of handles of the wrong class by the filter-board exports.
#include <gtest/gtest.h>

#include <cmath>
#include <future>
#include <limits>
#include <vector>

#include "eventually.h"
#include "files.h"
#include "chain/RadioProbe.h"
#include "radios/hpsdr/HpsdrRadio.h"
#include "radios/hpsdr/hpsdrDefaults.h"
#include "radios/hpsdr/interpolateCalib.h"
#include "runtime/apiHandle.h"
#include "runtime/startup.h"

extern "C" {
// These exports are declared by hand with C linkage, so the linker matches them by name alone. A
// parameter list that drifts from the library's definition still links and passes wrong arguments
// at run time.
void* HpsdrRadio_create();
void HpsdrRadio_release(void*);
void HpsdrRadio_setFilterSet(void*, void*);
void HpsdrRadio_setJ16Set(void*, int32_t, int32_t, void*);
void* J16_create();
void J16_release(void*);
void* J16Filter_create();
void J16Filter_release(void*);
void J16Filter_setFilterBands(void*, int32_t, int32_t, void*);
void* J16FilterRx_create();
void J16FilterRx_release(void*);
void asyncObject_Ping(void*, int32_t);
}

namespace {

using vc::HpsdrRadio;

// The lambda initialises the static once, so the library is started with this log path on the
// first call and later calls just return the path. The fixture calls it before it creates a radio.
std::string logPath() {
  static const std::string path = [] {
    auto p = vc::test::tempLogPathForUnit("hpsdrFilterBoards");
    vc::initLibrary(p.c_str(), 1);
    return p;
  }();
  return path;
}


// Runs f as a queued item of the object and blocks until its result arrives through the promise.
// The item captures by reference, which holds because this frame stays alive until the item has
// set the promise.
template <class T, class F>
auto onExecutor(const std::shared_ptr<T>& object, F f) {
  std::promise<decltype(f())> done;
  object->queueSeqItem("test.onExecutor", [&] {
    // A void result has nothing to hand over, so f runs first and the promise is set empty; the
    // discarded branch would not compile for void.
    if constexpr (std::is_void_v<decltype(f())>) {
      f();
      done.set_value();
    } else {
      done.set_value(f());
    }
  });
  return done.get_future().get();
}

// Keeps the points in the order given, with no sorting, because one case below depends on an
// unsorted curve.
std::vector<std::shared_ptr<vc::calibLine>> points(std::vector<std::pair<double, double>> p) {
  std::vector<std::shared_ptr<vc::calibLine>> out;
  for (auto [in, o] : p) {
    auto point = std::make_shared<vc::calibLine>(nullptr);
    point->inp.set(in, false);
    point->outp.set(o, false);
    out.push_back(point);
  }
  return out;
}

TEST(interpolateCalib, extendsTheEndSegmentsAndNeedsTwoPoints) {
  std::vector<std::pair<double, double>> curve;
  for (auto [in, out] : vc::hpsdr::defaultPowerCalibration) curve.emplace_back(in, out);
  const auto defaults = points(curve);
  // Index 14 is taken as the last point of the default curve, so a change in the table's length
  // means changing the indices here and in the two default-curve cases.
  const double lastSlope = (curve[14].second - curve[13].second) / (curve[14].first - curve[13].first);
  struct Case {
    const char* what;
    std::vector<std::shared_ptr<vc::calibLine>> p;
    double x, y;
  };
  // Outside the points the nearest end segment is extended: {0,0},{10,1} has slope 0.1, so 20
  // gives 2 and -10 gives -1. A single point gives 0, not its own output of 5. In the unsorted
  // case the last segment runs from {10,1} to {5,3}, slope -0.4, so 20 gives 1 + 10 * -0.4 = -3.
  const std::vector<Case> cases{
      {"above the last point", points({{0, 0}, {10, 1}}), 20, 2},
      {"below the first point", points({{0, 0}, {10, 1}}), -10, -1},
      {"one point", points({{0, 5}}), 3, 0},
      {"no points", {}, 3, 0},
      {"unsorted points keep their order", points({{0, 0}, {10, 1}, {5, 3}}), 20, 1 + 10 * (3 - 1) / (5.0 - 10)},
      {"default curve at its last point", defaults, curve[14].first, curve[14].second},
      {"default curve beyond it", defaults, 6000, curve[14].second + (6000 - curve[14].first) * lastSlope},
  };
  for (const auto& c : cases) EXPECT_NEAR(vc::interpolateCalib(c.p, c.x), c.y, 1e-6) << c.what;
  // Two points with the same input have no finite slope, and the result shows it instead of
  // falling back to a number.
  EXPECT_FALSE(std::isfinite(vc::interpolateCalib(points({{1, 0}, {1, 1}}), 2)));
}

// Each test gets a new radio held twice, by the shared pointer for direct access and by a handle
// for the C exports. TearDown gives back the handle; the pointer goes with the fixture. Changes
// and reads of the radio go through onExecutor.
class filterBoards : public ::testing::Test {
 protected:
  void SetUp() override {
    logPath();
    radio = std::make_shared<HpsdrRadio>(vc::globalSyncTask());
    handle = vc::newHandle(radio);
  }
  void TearDown() override { HpsdrRadio_release(handle); }

  template <class T>
  std::shared_ptr<T> make() {
    return std::make_shared<T>(radio->executor());
  }
  void useRows(const std::vector<std::array<int32_t, 3>>& rows) {
    onExecutor(radio, [&] {
      for (auto [limit, rx, tx] : rows) {
        auto row = make<vc::J16>();
        row->maxfrequency.set(limit, false);
        row->rx.set(rx, false);
        row->tx.set(tx, false);
        radio->J16Set.add(row);
      }
    });
  }
  // Transmit codes count up from 0x10 in band order, so the selected bits tell which band was
  // chosen: 0x11 is the second limit.
  void useFilter(const std::vector<int32_t>& limits, const std::vector<int32_t>& rxRows, const std::vector<int64_t>& receivers) {
    onExecutor(radio, [&] {
      auto filter = make<vc::J16Filter>();
      int32_t tx = 0x10;
      for (int32_t limit : limits) {
        auto band = make<vc::J16FilterBands>();
        band->maxfrequency.set(limit, false);
        band->tx.set(tx++, false);
        filter->FilterBands.add(band);
      }
      for (int32_t bits : rxRows) {
        auto row = make<vc::J16FilterRx>();
        row->rx.set(bits, false);
        filter->FilterRx.add(row);
      }
      radio->FilterSet.set(filter, false);
      radio->UseJ16.set(false, false);
      auto& records = vc::RadioProbe(*radio).receivers();
      // One test calls this repeatedly on the same radio; receivers left from an earlier case
      // would add their bands to the mask.
      records.clear();
      for (int64_t f : receivers) {
        vc::receiverRecord r;
        r.frequency = f;
        records.push_back(r);
      }
    });
  }
  int32_t select(int64_t hz, bool transmit) {
    return onExecutor(radio, [&] { return radio->selectFilterBits(hz, transmit); });
  }

  std::shared_ptr<HpsdrRadio> radio;
  void* handle = nullptr;
};

// Row k carries receive bits k + 1 and transmit bits 0x40 | k, so a result names its row. A limit
// belongs to its own row: 8565498 still selects row 3 (bits 4), one hertz more selects row 4 (bits
// 5). Above the last limit the result is 0.
TEST_F(filterBoards, theSimpleTableTakesTheFirstRowAtOrAboveTheFrequency) {
  std::vector<std::array<int32_t, 3>> rows;
  for (std::size_t k = 0; k < vc::hpsdr::defaultJ16Limits.size(); ++k)
    rows.push_back({vc::hpsdr::defaultJ16Limits[k], static_cast<int32_t>(k + 1), static_cast<int32_t>(0x40 | k)});
  useRows(rows);
  struct Case {
    int64_t hz;
    bool transmit;
    int32_t bits;
  };
  for (const Case& c : {Case{7100000, false, 4}, Case{7100000, true, 0x43}, Case{8565498, false, 4}, Case{8565499, false, 5},
                        Case{50000000, false, 0}, Case{1000, true, 0x40}})
    EXPECT_EQ(select(c.hz, c.transmit), c.bits) << c.hz << " " << c.transmit;
}

// On receive, each receiver sets the bit of its band and the mask indexes the rows from 0.
// Receivers at 7 and 14 MHz fall in bands 1 and 2, mask 2 + 4 = 6, so the seventh row is taken;
// with six rows the result is 0. A receiver above every limit sets no bit, and mask 0 takes the
// first row. Transmit uses the frequency passed in, and a limit is inclusive.
TEST_F(filterBoards, theBandFilterMasksTheReceiversBands) {
  struct Case {
    const char* what;
    std::vector<int32_t> limits;
    std::vector<int32_t> rxRows;
    std::vector<int64_t> receivers;
    int64_t txHz;
    int32_t rx, tx;
  };
  const std::vector<Case> cases{
      {"receivers in bands 1 and 2", {2000000, 8000000, 30000000}, {1, 2, 3, 4, 5, 6, 7}, {7000000, 14000000}, 7000000, 7, 0x11},
      {"a mask beyond the rows", {2000000, 8000000, 30000000}, {1, 2, 3, 4, 5, 6}, {7000000, 14000000}, 40000000, 0, 0},
      {"a receiver above every band", {2000000, 8000000}, {9, 2, 3}, {50000000, 1000000}, 2000000, 2, 0x10},
      {"no bands", {}, {9, 2}, {7000000}, 7000000, 9, 0},
  };
  for (const auto& c : cases) {
    useFilter(c.limits, c.rxRows, c.receivers);
    EXPECT_EQ(select(0, false), c.rx) << c.what;
    EXPECT_EQ(select(c.txHz, true), c.tx) << c.what;
  }
}

TEST_F(filterBoards, handlesOfTheWrongClassAreRefusedWithALogLine) {
  void* row = J16_create();
  void* rxRow = J16FilterRx_create();
  void* filter = J16Filter_create();
  // Compared with the value from before the call, not with null, so the test does not depend on
  // what a new radio starts with.
  const auto before = onExecutor(radio, [&] { return radio->FilterSet.get(); });
  HpsdrRadio_setFilterSet(handle, row);
  HpsdrRadio_setJ16Set(handle, 3, 0, rxRow);
  J16Filter_setFilterBands(filter, 3, 0, rxRow);
  const auto filterObject = vc::handleAs<vc::J16Filter>(filter);
  // The empty item makes the test wait for the filter's queue, so a list change queued by the
  // export has its turn before the size is read.
  onExecutor(filterObject, [] {});
  EXPECT_EQ(onExecutor(radio, [&] { return radio->FilterSet.get(); }), before);
  EXPECT_EQ(onExecutor(radio, [&] { return radio->J16Set.size(); }), 0u);
  EXPECT_EQ(onExecutor(filterObject, [&] { return filterObject->FilterBands.size(); }), 0u);
  // The argument numbers in the log lines count from 1 and include the object's own handle, so the
  // refused value is argument 2 or 4.
  const std::string log = vc::test::readFile(logPath());
  for (const char* line : {"HpsdrRadio_setFilterSet: argument 2 is released or of the wrong class",
                           "HpsdrRadio_setJ16Set: argument 4 is released or of the wrong class",
                           "J16Filter_setFilterBands: argument 4 is released or of the wrong class"})
    EXPECT_NE(log.find(line), std::string::npos) << line;
  J16_release(row);
  J16FilterRx_release(rxRow);
  J16Filter_release(filter);
}

}  // namespace
