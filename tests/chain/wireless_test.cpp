// The Wireless object and its equaliser curve inside the engine, with a catalogue of made-up
// devices. The C interface is in tests/api/wirelessFrontEnd_test.cpp.
#include "chain/Wireless.h"

#include <gtest/gtest.h>

#include <cmath>
#include <string>
#include <vector>

#include "chain/micEqCurve.h"
#include "fakeAudioBackend.h"
#include "files.h"
#include "pythonOracle.h"
#include "runtime/startup.h"

namespace {

using vc::test::fakeAudioBackend;

// ---- The equaliser curve ----

struct curveCase {
  // Printed with a failed check, so the report names the curve and not just an index.
  const char* what;
  // Both lists need nine entries, the count the test passes along with their pointers.
  std::vector<float> frequencies;
  std::vector<float> gains;
};

// The curve against scipy's linear interpolation (extrapolating past the last point) over the
// points with the first one moved to 0 Hz.
TEST(micEqCurve, interpolatesLinearlyFromZeroHertzAlongTheNinePointsLikeScipy) {
  const std::vector<float> defaults = {0, 64, 128, 300, 600, 1200, 2400, 4800, 24000};
  const std::vector<curveCase> cases = {
      {"flat defaults", defaults, {1, 1, 1, 1, 1, 1, 1, 1, 1}},
      {"a step at 128 Hz", defaults, {1, 1, 2, 2, 2, 2, 2, 2, 2}},
      {"every segment its own slope", defaults, {1.5f, 1, 2, 0.5f, 0.25f, 3, 1, 0.75f, 2}},
      {"point 0's frequency is not read", {50, 64, 128, 300, 600, 1200, 2400, 4800, 24000},
       {1.5f, 1, 2, 0.5f, 0.25f, 3, 1, 0.75f, 2}},
      {"last segment extended past 20 kHz", {0, 100, 200, 400, 800, 1600, 3200, 12000, 20000},
       {0.5f, 0.7f, 1.1f, 1.9f, 2.5f, 1.2f, 0.9f, 0.4f, 0.6f}},
  };
  vc::test::pythonOracle oracle;
  // Frequencies and gains go in as pairs, so case c has its inputs at 2c and 2c + 1. The script
  // steps through them by two for that reason.
  for (const auto& c : cases) {
    oracle.input(c.frequencies);
    oracle.input(c.gains);
  }
  // The script sets the first frequency to 0 and samples 1024 points spaced 24000 / 1024 = 23.4375
  // Hz apart, the same grid as the engine's curve.
  const auto expected = oracle.run(
      "from scipy.interpolate import interp1d\n"
      "curves = []\n"
      "for i in range(0, " + std::to_string(2 * cases.size()) + ", 2):\n"
      "    f = load(i); f[0] = 0\n"
      "    curves.append(interp1d(f, load(i + 1), fill_value='extrapolate')(np.arange(1024) * 24000 / 1024))\n"
      "save(np.concatenate(curves))");
  ASSERT_EQ(expected.size(), 1024 * cases.size());
  for (std::size_t c = 0; c < cases.size(); ++c) {
    const auto curve = vc::micEqCurveFromPoints(cases[c].frequencies.data(), cases[c].gains.data(), 9);
    ASSERT_EQ(curve.count, 1024u) << cases[c].what;
    for (std::size_t j = 0; j < 1024; ++j) {
      // The script joins all curves into one array, so point j of case c is at 1024 * c + j.
      const double want = expected[1024 * c + j];
      // The tolerance grows with the value: 2e-6 near zero and 4e-6 at a gain of 1, which leaves
      // room for single precision.
      ASSERT_NEAR(curve[j], want, 2e-6 * (1 + std::fabs(want))) << cases[c].what << " " << j;
    }
  }
}

TEST(micEqCurve, stepAt128HertzIsAbout1Point1At70HertzAnd2At140Hertz) {
  const float f[9] = {0, 64, 128, 300, 600, 1200, 2400, 4800, 24000};
  const float g[9] = {1, 1, 2, 2, 2, 2, 2, 2, 2};
  const auto curve = vc::micEqCurveFromPoints(f, g, 9);
  // Index 3 is 70.3125 Hz, on the slope from 64 to 128 Hz: 1 + 6.3125 / 64 = 1.0986. Index 6 is
  // 140.625 Hz, already on the flat part at 2.
  EXPECT_NEAR(curve[3], 1.10, 0.005);
  EXPECT_FLOAT_EQ(curve[6], 2.0f);
}

TEST(micEqCurve, unusablePointsGiveAFlatCurveInsteadOfNaNs) {
  // All gains are 2, so a result of 1 can only be the fallback and not an interpolated value.
  const float g[9] = {2, 2, 2, 2, 2, 2, 2, 2, 2};
  // Two points at one frequency make a segment of zero width, whose slope would divide by zero.
  // The next array does the same at 0 Hz.
  const float twice[9] = {0, 64, 128, 128, 600, 1200, 2400, 4800, 24000};
  const float zeroFirst[9] = {0, 0, 128, 300, 600, 1200, 2400, 4800, 24000};
  const float nan[9] = {0, 64, 128, 300, NAN, 1200, 2400, 4800, 24000};
  const float f[9] = {0, 64, 128, 300, 600, 1200, 2400, 4800, 24000};
  for (auto* points : {twice, zeroFirst, nan}) {
    auto curve = vc::micEqCurveFromPoints(points, g, 9);
    for (float v : curve) ASSERT_EQ(v, 1.0f);
  }
  // Good points but one too few: the function wants nine and falls back to the flat curve.
  auto curve = vc::micEqCurveFromPoints(f, g, 8);
  for (float v : curve) ASSERT_EQ(v, 1.0f);
}

// ---- The object in the engine ----

class wirelessUnit : public ::testing::Test {
 protected:
  // The log is named after the running test, which keeps their output apart. The backend is still
  // empty at this enumeration; a test that needs devices fills it and enumerates again before it
  // calls make().
  void SetUp() override {
    log = vc::test::tempLogPathForUnit(::testing::UnitTest::GetInstance()->current_test_info()->name());
    vc::initLibrary(log.c_str(), 1);
    catalogue.enumerate();
  }
  std::shared_ptr<vc::Wireless> make() { return vc::makeWireless(vc::globalSyncTask(), &catalogue); }
  // Creates the point on the object's executor but adds it to no list; the test decides where it
  // goes.
  std::shared_ptr<vc::calibLine> point(const std::shared_ptr<vc::Wireless>& w, double inp, double outp) {
    auto p = std::make_shared<vc::calibLine>(w->executor());
    p->inp.clientSet(inp);
    p->outp.clientSet(outp);
    return p;
  }

  std::string log;
  // Declared before the catalogue, which is built on it, so it is constructed first and destroyed
  // last.
  fakeAudioBackend backend;
  vc::AudioProvider catalogue{backend};
};

// A plain copy of one list entry, so that whole lists can be compared with a single check.
struct listed {
  int32_t value;
  std::string label;
  bool operator==(const listed&) const = default;
};

std::vector<listed> listOf(const vc::asyncCollection<vc::ValueLabelItem>& c) {
  std::vector<listed> out;
  for (const auto& item : c.items()) out.push_back({item->Value.get(), item->Label.get()});
  return out;
}

TEST_F(wirelessUnit, deviceListsFollowTheCatalogueWithNoneFirstAndTheLowLatencyVariantsLast) {
  backend.devices = {{"speakers", 0, 2}, {"mic", 1, 0}, {"headset", 1, 2}};
  catalogue.enumerate();
  auto w = make();
  // The low-latency variant of an output has the device index plus 1000 and "-L" after its name,
  // so device 2 is listed again as 1002. The mic has no outputs and is left out.
  EXPECT_EQ(listOf(w->outputDevices), (std::vector<listed>{{-1, "None"},
                                                           {0, "speakers"},
                                                           {2, "headset"},
                                                           {1000, "speakers-L"},
                                                           {1002, "headset-L"}}));
  // None is 0 here but -1 among the outputs, where 0 is a real device. Inputs have no low-latency
  // variants.
  EXPECT_EQ(listOf(w->inputDevices), (std::vector<listed>{{0, "None"}, {1, "mic"}, {2, "headset"}}));
}

TEST_F(wirelessUnit, registrationFollowsTheLatestObjectAndIsClearedWhenItGoes) {
  auto first = make();
  EXPECT_EQ(vc::currentWireless(), first);
  EXPECT_NE(first->executor(), vc::globalSyncTask());
  auto second = make();
  EXPECT_EQ(vc::currentWireless(), second);
  // An object that is no longer the registered one must not clear its successor's registration
  // when it is destroyed.
  first.reset();
  EXPECT_EQ(vc::currentWireless(), second);
  // The registration does not keep the object alive: dropping the last pointer destroys it and
  // leaves null.
  second.reset();
  EXPECT_EQ(vc::currentWireless(), nullptr);
  vc::reportMidiData(3, 144, 60, 1);  // nobody to tell, nothing to touch
  auto curve = vc::buildMicEqCurve();
  for (float v : curve) ASSERT_EQ(v, 1.0f);
}

TEST_F(wirelessUnit, changesOfTheFirstNinePointsMoveTheVersionAndLaterPointsDoNot) {
  auto w = make();
  w->Init("/tmp/data");
  EXPECT_EQ(w->dataFolder(), "/tmp/data");
  ASSERT_EQ(w->DefaultMicEQ.size(), 9u);
  // Filling the list in Init does not count as a change.
  EXPECT_EQ(w->micEqVersion(), 0);
  w->DefaultMicEQ[4]->outp.clientSet(2.0);
  EXPECT_EQ(w->micEqVersion(), 1);
  // Setting the value it already has leaves the version alone, so the curve is not taken for new.
  w->DefaultMicEQ[4]->outp.clientSet(2.0);
  EXPECT_EQ(w->micEqVersion(), 1);
  // Counts as a change although the curve takes the first point as 0 Hz whatever its frequency
  // says.
  w->DefaultMicEQ[0]->inp.clientSet(5.0);
  EXPECT_EQ(w->micEqVersion(), 2);
  auto tenth = point(w, 0.0, 0.0);
  w->DefaultMicEQ.add(tenth);
  tenth->outp.clientSet(3.0);
  EXPECT_EQ(w->micEqVersion(), 2);
  // The curve follows point 4's new gain: 2 at 600 Hz between 1 at 300 Hz and 1 at 1200 Hz.
  auto curve = vc::buildMicEqCurve();
  // Index 25 lies on the rise from 300 to 600 Hz: 1 + 285.9375 / 300 = 1.953125. Index 32 lies on
  // the fall to 1200 Hz: 2 - 150 / 600 = 1.75.
  EXPECT_FLOAT_EQ(curve[25], 1.953125f);  // 585.9375 Hz
  EXPECT_FLOAT_EQ(curve[32], 1.75f);      // 750 Hz
  // A list the front end cut short gives a flat curve and no out-of-range read.
  w->DefaultMicEQ.change(vc::clearItems, 0, nullptr);
  for (float v : w->buildMicEqCurve()) ASSERT_EQ(v, 1.0f);
  // Init fills an emptied list with nine points again.
  w->Init("/tmp/data");
  EXPECT_EQ(w->DefaultMicEQ.size(), 9u);
}

// A replace past the end of the list leaves empty entries before the new point.
TEST_F(wirelessUnit, emptyEntriesAreSkippedByInitAndCountAsMissingPoints) {
  auto w = make();
  auto watched = point(w, 300.0, 1.0);
  // Index 3 of an empty list: entries 0 to 2 come into being as null pointers.
  w->DefaultMicEQ.change(vc::replaceItem, 3, watched);
  ASSERT_GT(w->DefaultMicEQ.size(), 3u);
  ASSERT_EQ(w->DefaultMicEQ[0], nullptr);
  w->Init("");
  watched->outp.clientSet(2.0);
  // The change is counted, so Init went past the null entries and still watched the point behind
  // them.
  EXPECT_EQ(w->micEqVersion(), 1);
  for (float v : w->buildMicEqCurve()) ASSERT_EQ(v, 1.0f);

  // Nine points with an empty entry among them: still a missing point.
  std::vector<std::shared_ptr<vc::calibLine>> points;
  for (double f : {0.0, 64.0, 128.0, 300.0, 600.0, 1200.0, 2400.0, 4800.0, 24000.0}) points.push_back(point(w, f, 2.0));
  // The complete set gives 2 throughout, which shows that the flat 1 below comes from the missing
  // entry alone.
  for (float v : vc::buildMicEqCurve(points)) ASSERT_EQ(v, 2.0f);
  points[5] = nullptr;
  for (float v : vc::buildMicEqCurve(points)) ASSERT_EQ(v, 1.0f);
}

TEST_F(wirelessUnit, sendMidiBeforeMidiWasEnabledOpensNothing) {
  auto w = make();
  w->Init("");
  // Sending must not create the MIDI ports as a side effect; without them the message is dropped.
  w->SendMidi(0, 3, 144, 60, 100);
  EXPECT_EQ(w->midiPorts(), nullptr);
}

}  // namespace
