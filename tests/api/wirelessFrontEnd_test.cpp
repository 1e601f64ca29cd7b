// The Wireless object through the C interface, as a front end drives it: device lists, the
// microphone-equaliser points and Init. The MIDI side is in wirelessJackMidi_test.cpp.
#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <cstdlib>
#include <string>
#include <vector>

#include "files.h"
#include "wirelessFrontEnd.h"

namespace {

using vc::test::Recorder;
using frontEnd = vc::test::wirelessFrontEnd;

Recorder<std::array<uint64_t, 2>> changes;
Recorder<void*> items;
void onItem(uint64_t change, uint64_t index, void* item) {
  changes.add({change, index});
  items.add(item);
}
Recorder<int32_t> values;
Recorder<std::string> labels;
Recorder<double> doubles;

struct listed {
  int32_t value;
  std::string label;
  bool operator==(const listed&) const = default;
};

// Binds a collection once everything queued for w has run, and returns the items the bind delivers.
std::vector<void*> bindAndCollect(frontEnd& fe, void* w, void (*bind)(void*, frontEnd::collCb)) {
  fe.settle(w);
  items.clear();
  changes.clear();
  bind(w, onItem);
  fe.settle(w);
  for (auto c : changes.items()) EXPECT_EQ(c, (std::array<uint64_t, 2>{3, 0}));
  return items.items();
}

std::vector<listed> readList(frontEnd& fe, void* w, void (*bind)(void*, frontEnd::collCb)) {
  std::vector<listed> out;
  for (void* item : bindAndCollect(fe, w, bind)) {
    values.clear();
    labels.clear();
    fe.bindValue(item, [](int32_t v) { values.add(v); });
    fe.bindLabel(item, [](const char* l) { labels.add(l); });
    EXPECT_TRUE(fe.lib.pumpUntil([] { return values.size() == 1 && labels.size() == 1; }));
    out.push_back({values.items()[0], labels.items()[0]});
  }
  return out;
}

bool haveJack() { return std::getenv("VESTA_JACK_SERVER") != nullptr; }

TEST(WirelessFrontEnd, deviceListsHoldNoneThenTheServersDevicesAndTheirLowLatencyVariants) {
  frontEnd fe("wirelessLists");
  void* w = fe.create();
  ASSERT_NE(w, nullptr);
  const auto outputs = readList(fe, w, fe.bindOutputs);
  const auto inputs = readList(fe, w, fe.bindInputs);
  ASSERT_FALSE(outputs.empty());
  ASSERT_FALSE(inputs.empty());
  EXPECT_EQ(outputs[0], (listed{-1, "None"}));
  EXPECT_EQ(inputs[0], (listed{0, "None"}));
  for (std::size_t i = 0; i < inputs.size(); ++i) EXPECT_EQ(inputs[i].value, static_cast<int32_t>(i));
  if (!haveJack()) GTEST_SKIP() << "no JACK server (tools/test.sh starts one)";
  int32_t system = -2;
  for (const auto& o : outputs)
    if (o.label == "system") system = o.value;
  ASSERT_GE(system, 0);
  EXPECT_NE(std::find(outputs.begin(), outputs.end(), listed{system + 1000, "system-L"}), outputs.end());
  bool systemInput = false;
  for (const auto& i : inputs) systemInput |= i.label == "system";
  EXPECT_TRUE(systemInput);
  fe.release(w);
}

TEST(WirelessFrontEnd, initFillsNinePublishedFlatPointsOnceAndResetEmptiesTheList) {
  frontEnd fe("wirelessInit");
  void* w = fe.create();
  fe.init(w, "/tmp/vc-data");
  fe.init(w, "/tmp/vc-data");
  const auto points = bindAndCollect(fe, w, fe.bindMicEq);
  ASSERT_EQ(points.size(), 9u);
  const double frequencies[9] = {0, 64, 128, 300, 600, 1200, 2400, 4800, 24000};
  for (std::size_t i = 0; i < 9; ++i) {
    doubles.clear();
    fe.bindInp(points[i], [](double v) { doubles.add(v); });
    fe.bindOutp(points[i], [](double v) { doubles.add(v); });
    ASSERT_TRUE(fe.lib.pumpUntil([] { return doubles.size() == 2; }));
    EXPECT_EQ(doubles.items(), (std::vector<double>{frequencies[i], 1.0})) << i;
  }

  // A clear still takes an item handle, and leaves the list empty.
  void* anyPoint = fe.pointCreate();
  fe.setMicEq(w, 4, 0, anyPoint);
  fe.settle(w);
  EXPECT_EQ(bindAndCollect(fe, w, fe.bindMicEq).size(), 0u);
}

TEST(WirelessFrontEnd, initKeepsPointsTheFrontEndPutThere) {
  frontEnd fe("wirelessKeeps");
  void* w = fe.create();
  for (int i = 0; i < 9; ++i) {
    void* p = fe.pointCreate();
    fe.setInp(p, 100.0 * (i + 1));
    fe.setMicEq(w, 3, 0, p);
  }
  fe.init(w, "");
  const auto points = bindAndCollect(fe, w, fe.bindMicEq);
  ASSERT_EQ(points.size(), 9u);
  // Front-end points carry no published value; Init made none of its own.
  doubles.clear();
  fe.bindInp(points[0], [](double v) { doubles.add(v); });
  fe.settle(points[0]);
  EXPECT_EQ(doubles.size(), 0u);
}

// A replace past the end of the list grows it with empty entries. Init used to equip them as
// points on a worker, which killed the process.
TEST(WirelessFrontEnd, initSkipsTheEmptyEntriesAReplacePastTheEndLeaves) {
  frontEnd fe("wirelessHoles");
  void* w = fe.create();
  void* point = fe.pointCreate();
  fe.setMicEq(w, 0, 3, point);
  fe.init(w, "");
  fe.settle(w);
  fe.setInp(point, 500.0);
  fe.settle(point);
  EXPECT_EQ(vc::test::countOf(vc::test::readFile(fe.log), "[error]"), 0u);
  fe.release(w);
}

}  // namespace
