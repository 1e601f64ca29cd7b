/*
 * Tests the microphone-equaliser curve, the Wireless object and its MIDI ports at three levels.
 * The curve function is called on plain arrays. The object is then built in the process and
 * inspected through its C++ members. Last, a front end drives it through exported C functions,
 * whose callbacks store what they get in recorders shared by those tests. Such calls are queued,
 * so a test pumps updates, or waits for an echo with settle, before it checks a recorder. MIDI
 * input is the exception and arrives without pumping.
 */
#include "chain/Wireless.h"

#include <gtest/gtest.h>

#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <array>
#include <chrono>
#include <cstdlib>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include <RtMidi.h>

#include "files.h"
#include "frontend.h"
#include "jackPeers.h"
#include "platform/midiApi.h"
#include "runtime/startup.h"
#include "runtime/vothreadPool.h"

extern char** environ;

namespace {

using namespace std::chrono_literals;
using vc::test::Library;
using vc::test::Recorder;

// ---- The equaliser curve ----

struct curvePoint {
  // Index into the 1024-entry curve. Entry j stands for j * 23.4375 Hz, which is 24000 / 1024, so
  // j = 3 is 70.3125 Hz.
  std::size_t j;
  float gain;
};

TEST(micEqCurve, interpolatesLinearlyFromZeroHertzAlongTheNinePoints) {
  const float f[9] = {0, 64, 128, 300, 600, 1200, 2400, 4800, 24000};
  const float flat[9] = {1, 1, 1, 1, 1, 1, 1, 1, 1};
  auto curve = vc::micEqCurveFromPoints(f, flat, 9);
  ASSERT_EQ(curve.count, 1024u);
  for (float v : curve) ASSERT_EQ(v, 1.0f);

  // The gain rises from 1 at 64 Hz to 2 at 128 Hz and stays there. Entry 3 is at 70.3125 Hz,
  // giving 1 + 6.3125 / 64 = 1.0986; entry 6 is at 140.625 Hz, past the rise, giving 2.
  const float steps[9] = {1, 1, 2, 2, 2, 2, 2, 2, 2};
  curve = vc::micEqCurveFromPoints(f, steps, 9);
  EXPECT_NEAR(curve[3], 1.0986, 1e-4);
  EXPECT_FLOAT_EQ(curve[6], 2.0f);

  // Worked out with an independent piecewise-linear interpolation over (0, 64, ..., 24000).
  const float g[9] = {1.5f, 1, 2, 0.5f, 0.25f, 3, 1, 0.75f, 2};
  // The entries lie on both sides of several points, where a wrong choice of segment would show.
  // Entries 12 and 13 (281.25 and 304.6875 Hz) straddle the 300 Hz point: the second is 0.5 - 0.25
  // * 4.6875 / 300 = 0.49609375.
  const std::vector<curvePoint> expected = {
      {0, 1.5f},           {1, 1.31689453f},   {2, 1.13378906f},   {3, 1.09863281f},   {5, 1.83105469f},
      {6, 1.88989826f},    {12, 0.663517442f}, {13, 0.49609375f},  {40, 1.796875f},    {51, 2.97851562f},
      {52, 2.96875f},      {102, 1.015625f},   {103, 0.998535156f}, {204, 0.751953125f}, {205, 0.750305176f},
      {500, 1.20043945f},  {1023, 1.99847412f}};
  curve = vc::micEqCurveFromPoints(f, g, 9);
  for (const auto& e : expected) EXPECT_NEAR(curve[e.j], e.gain, 2e-6) << e.j;
  // Point 0's frequency is not read: the first segment starts at 0 Hz.
  float moved[9] = {50, 64, 128, 300, 600, 1200, 2400, 4800, 24000};
  auto same = vc::micEqCurveFromPoints(moved, g, 9);
  for (std::size_t j = 0; j < 1024; ++j) ASSERT_EQ(same[j], curve[j]) << j;
}

// Two equal neighbours (128, 128) or a second point at 0 Hz make a segment of zero width, which
// would divide by zero, and a NaN frequency would spread through the sums. The gains are all 2, so
// a result of 1 can only be the flat fallback.
TEST(micEqCurve, unusablePointsGiveAFlatCurveInsteadOfNaNs) {
  const float g[9] = {2, 2, 2, 2, 2, 2, 2, 2, 2};
  const float twice[9] = {0, 64, 128, 128, 600, 1200, 2400, 4800, 24000};
  const float zeroFirst[9] = {0, 0, 128, 300, 600, 1200, 2400, 4800, 24000};
  const float nan[9] = {0, 64, 128, 300, NAN, 1200, 2400, 4800, 24000};
  const float f[9] = {0, 64, 128, 300, 600, 1200, 2400, 4800, 24000};
  for (auto* points : {twice, zeroFirst, nan}) {
    auto curve = vc::micEqCurveFromPoints(points, g, 9);
    for (float v : curve) ASSERT_EQ(v, 1.0f);
  }
  // The frequencies are good here, but eight points are too few: the curve is flat for any count
  // the function does not accept, not just for bad values.
  auto curve = vc::micEqCurveFromPoints(f, g, 8);
  for (float v : curve) ASSERT_EQ(v, 1.0f);
}

// ---- The object in the engine ----

class wirelessUnit : public ::testing::Test {
 protected:
  // The log path is made from the running test's name, which keeps the tests' logs apart.
  void SetUp() override {
    log = vc::test::tempLogPathForUnit(::testing::UnitTest::GetInstance()->current_test_info()->name());
    vc::initLibrary(log.c_str(), 1);
  }
  std::string log;
};

// Dropping the older object must leave the newer one registered, and dropping the newer one must
// leave nothing. The registration therefore does not keep an object alive, and an object that goes
// clears it only if it is the one registered.
TEST_F(wirelessUnit, registrationFollowsTheLatestObjectAndIsClearedWhenItGoes) {
  auto first = vc::makeWireless(vc::globalSyncTask());
  EXPECT_EQ(vc::currentWireless(), first);
  // The task passed in is not the one the object runs on: it gets an executor of its own.
  EXPECT_NE(first->executor(), vc::globalSyncTask());
  auto second = vc::makeWireless(vc::globalSyncTask());
  EXPECT_EQ(vc::currentWireless(), second);
  first.reset();
  EXPECT_EQ(vc::currentWireless(), second);
  second.reset();
  EXPECT_EQ(vc::currentWireless(), nullptr);
  vc::reportMidiData(3, 144, 60, 1);  // nobody to tell, nothing to touch
  auto curve = vc::buildMicEqCurve();
  for (float v : curve) ASSERT_EQ(v, 1.0f);
}

// The version tells users of the curve that it must be rebuilt. Filling the list in Init leaves it
// at 0; after that it goes up by one for a real change to one of the first nine points.
TEST_F(wirelessUnit, changesOfTheFirstNinePointsMoveTheVersionAndLaterPointsDoNot) {
  auto w = vc::makeWireless(vc::globalSyncTask());
  w->Init("/tmp/data");
  EXPECT_EQ(w->dataFolder(), "/tmp/data");
  ASSERT_EQ(w->DefaultMicEQ.size(), 9u);
  EXPECT_EQ(w->micEqVersion(), 0);
  w->DefaultMicEQ[4]->outp.clientSet(2.0);
  EXPECT_EQ(w->micEqVersion(), 1);
  // Setting the value a point already has is not a change, so the version stays at 1.
  w->DefaultMicEQ[4]->outp.clientSet(2.0);
  EXPECT_EQ(w->micEqVersion(), 1);
  // A change of point 0's frequency counts too, although the curve does not read that frequency.
  w->DefaultMicEQ[0]->inp.clientSet(5.0);
  EXPECT_EQ(w->micEqVersion(), 2);
  auto tenth = std::make_shared<vc::calibLine>(w->executor());
  w->DefaultMicEQ.add(tenth);
  tenth->outp.clientSet(3.0);
  EXPECT_EQ(w->micEqVersion(), 2);
  // The curve follows point 4's new gain.
  auto curve = vc::buildMicEqCurve();
  // 600 / 23.4375 is 25.6, cut to entry 25 at 585.9375 Hz. It lies between the 300 Hz point with
  // gain 1 and the 600 Hz point with gain 2, so the result is 1 + 285.9375 / 300 = 1.953125.
  EXPECT_NEAR(curve[static_cast<std::size_t>(600 / 23.4375)], 1.0 + (25 * 23.4375 - 300) / 300, 1e-5);
  // A list the front end cut short gives a flat curve and no out-of-range read.
  w->DefaultMicEQ.change(vc::clearItems, 0, nullptr);
  for (float v : w->buildMicEqCurve()) ASSERT_EQ(v, 1.0f);
  // Init fills the list again once it has been emptied, so a cleared list is not a final state.
  w->Init("/tmp/data");
  EXPECT_EQ(w->DefaultMicEQ.size(), 9u);
}

TEST_F(wirelessUnit, sendMidiBeforeMidiWasEnabledOpensNothing) {
  auto w = vc::makeWireless(vc::globalSyncTask());
  w->Init("");
  w->SendMidi(0, 3, 144, 60, 100);  // MIDI never enabled: nothing
  EXPECT_EQ(w->midiPorts(), nullptr);
}

// ---- Through the C interface, as a front end ----

struct frontEnd {
  // Has to stay the first member: the function pointers below are initialised from it in order of
  // declaration.
  Library lib;
  using collCb = void (*)(uint64_t, uint64_t, void*);
  void* (*create)() = lib.sym<void*()>("Wireless_create");
  void (*release)(void*) = lib.sym<void(void*)>("Wireless_release");
  void (*bindOutputs)(void*, collCb) = lib.sym<void(void*, collCb)>("Wireless_bindoutputDevices");
  void (*bindInputs)(void*, collCb) = lib.sym<void(void*, collCb)>("Wireless_bindinputDevices");
  void (*bindMicEq)(void*, collCb) = lib.sym<void(void*, collCb)>("Wireless_bindDefaultMicEQ");
  void (*setMicEq)(void*, int32_t, int32_t, void*) = lib.sym<void(void*, int32_t, int32_t, void*)>("Wireless_setDefaultMicEQ");
  void (*init)(void*, const char*) = lib.sym<void(void*, const char*)>("Wireless_Init");
  void (*setMidiEnabled)(void*, bool) = lib.sym<void(void*, bool)>("Wireless_setMidiEnabled");
  void (*bindMidiDevices)(void*, void (*)(const char*)) =
      lib.sym<void(void*, void (*)(const char*))>("Wireless_bindMidiDevices");
  void (*bindMidiData)(void*, void (*)(int32_t, int32_t, int32_t, int32_t)) =
      lib.sym<void(void*, void (*)(int32_t, int32_t, int32_t, int32_t))>("Wireless_bindMidiData");
  void (*sendMidi)(void*, int32_t, int32_t, int32_t, int32_t, int32_t) =
      lib.sym<void(void*, int32_t, int32_t, int32_t, int32_t, int32_t)>("Wireless_SendMidi");
  void* (*pointCreate)() = lib.sym<void*()>("calibLine_create");
  void (*setInp)(void*, double) = lib.sym<void(void*, double)>("calibLine_setinp");
  void (*bindInp)(void*, void (*)(double)) = lib.sym<void(void*, void (*)(double))>("calibLine_bindinp");
  void (*bindOutp)(void*, void (*)(double)) = lib.sym<void(void*, void (*)(double))>("calibLine_bindoutp");
  void (*bindValue)(void*, void (*)(int32_t)) = lib.sym<void(void*, void (*)(int32_t))>("ValueLabelItem_bindValue");
  void (*bindLabel)(void*, void (*)(const char*)) =
      lib.sym<void(void*, void (*)(const char*))>("ValueLabelItem_bindLabel");
  void (*ping)(void*, int32_t) = lib.sym<void(void*, int32_t)>("asyncObject_Ping");
  void (*bindEcho)(void*, void (*)(int32_t)) = lib.sym<void(void*, void (*)(int32_t))>("asyncObject_bindEcho");
  std::string log = vc::test::tempLogPath("wireless");

  // The body runs after the member initialisers, so the log path is ready here, and the symbols
  // have been looked up before the library is initialised.
  frontEnd() { lib.init(log); }

  // Everything queued for w before this has run once its echo comes back.
  void settle(void* w) {
    // Static, so that the lambda below can use it without a capture; a lambda that captures does
    // not convert to the plain function pointer the C interface takes.
    static Recorder<int32_t> echoes;
    echoes.clear();
    bindEcho(w, [](int32_t v) { echoes.add(v); });
    // Only the number of echoes is checked, so the value sent does not matter.
    ping(w, 7);
    EXPECT_TRUE(lib.pumpUntil([] { return echoes.size() == 1; }));
  }
};

// The C callbacks here carry no user pointer, so their recorders live at namespace scope. They
// keep their contents from one test to the next: clear one before binding a callback that fills
// it.
Recorder<std::array<uint64_t, 2>> changes;
Recorder<void*> items;
void onItem(uint64_t change, uint64_t index, void* item) {
  changes.add({change, index});
  items.add(item);
}
Recorder<int32_t> values;
Recorder<std::string> labels;
Recorder<double> doubles;
Recorder<std::string> texts;
Recorder<std::array<int32_t, 4>> midi;

struct listed {
  int32_t value;
  std::string label;
  bool operator==(const listed&) const = default;
};

// Binds the collection, waits for at least atLeast items, then pumps 50 ms more to take in the
// rest, since the full length is not known beforehand. Each item is then bound in turn for its
// value and label.
std::vector<listed> readList(frontEnd& fe, void* w, void (*bind)(void*, frontEnd::collCb), std::size_t atLeast) {
  items.clear();
  changes.clear();
  bind(w, onItem);
  EXPECT_TRUE(fe.lib.pumpUntil([&] { return items.size() >= atLeast; }));
  fe.lib.pumpFor(50ms);
  std::vector<listed> out;
  for (void* item : items.items()) {
    // Cleared for each item, so that one value and one label below can only be this item's.
    values.clear();
    labels.clear();
    fe.bindValue(item, [](int32_t v) { values.add(v); });
    fe.bindLabel(item, [](const char* l) { labels.add(l); });
    EXPECT_TRUE(fe.lib.pumpUntil([] { return values.size() == 1 && labels.size() == 1; }));
    out.push_back({values.items()[0], labels.items()[0]});
  }
  // A bind reports the existing items as changes of kind 3 at index 0, the same pair
  // initKeepsPointsTheFrontEndPutThere passes to add a point.
  for (auto c : changes.items()) EXPECT_EQ(c, (std::array<uint64_t, 2>{3, 0}));
  return out;
}

bool haveJack() { return std::getenv("VESTA_JACK_SERVER") != nullptr; }

TEST(WirelessFrontEnd, deviceListsHoldNoneThenTheServersDevicesAndTheirLowLatencyVariants) {
  frontEnd fe;
  void* w = fe.create();
  ASSERT_NE(w, nullptr);
  const auto outputs = readList(fe, w, fe.bindOutputs, 1);
  const auto inputs = readList(fe, w, fe.bindInputs, 1);
  ASSERT_FALSE(outputs.empty());
  ASSERT_FALSE(inputs.empty());
  // "None" comes first in both lists but has different values: -1 for outputs and 0 for inputs.
  // Input values equal their place in the list; output values need not.
  EXPECT_EQ(outputs[0], (listed{-1, "None"}));
  EXPECT_EQ(inputs[0], (listed{0, "None"}));
  for (std::size_t i = 0; i < inputs.size(); ++i) EXPECT_EQ(inputs[i].value, static_cast<int32_t>(i));
  if (!haveJack()) GTEST_SKIP() << "no JACK server (tools/test.sh starts one)";
  // Starts below the -1 of "None", so the check after the loop fails if no output is labelled
  // "system".
  int32_t system = -2;
  for (const auto& o : outputs)
    if (o.label == "system") system = o.value;
  ASSERT_GE(system, 0);
  // The low-latency variant of an output has the device's value plus 1000 and "-L" after its
  // label: a system value of 0 gives 1000 and "system-L".
  EXPECT_NE(std::find(outputs.begin(), outputs.end(), listed{system + 1000, "system-L"}), outputs.end());
  bool systemInput = false;
  for (const auto& i : inputs) systemInput |= i.label == "system";
  EXPECT_TRUE(systemInput);
  fe.release(w);
}

TEST(WirelessFrontEnd, initFillsNinePublishedFlatPointsOnceAndResetEmptiesTheList) {
  frontEnd fe;
  void* w = fe.create();
  fe.init(w, "/tmp/vc-data");
  fe.init(w, "/tmp/vc-data");
  items.clear();
  fe.bindMicEq(w, onItem);
  ASSERT_TRUE(fe.lib.pumpUntil([] { return items.size() >= 9; }));
  // The wait above ends at nine items. This extra time lets surplus ones arrive, so the exact
  // count below would catch a second Init that added its own nine.
  fe.lib.pumpFor(100ms);
  const auto points = items.items();
  ASSERT_EQ(points.size(), 9u);
  const double frequencies[9] = {0, 64, 128, 300, 600, 1200, 2400, 4800, 24000};
  for (std::size_t i = 0; i < 9; ++i) {
    doubles.clear();
    // The frequency is bound before the gain, and the expected pair below relies on that order.
    fe.bindInp(points[i], [](double v) { doubles.add(v); });
    fe.bindOutp(points[i], [](double v) { doubles.add(v); });
    ASSERT_TRUE(fe.lib.pumpUntil([] { return doubles.size() == 2; }));
    EXPECT_EQ(doubles.items(), (std::vector<double>{frequencies[i], 1.0})) << i;
  }

  // A clear still takes an item handle, and leaves the list empty.
  void* anyPoint = fe.pointCreate();
  fe.setMicEq(w, 4, 0, anyPoint);
  fe.settle(w);
  items.clear();
  fe.bindMicEq(w, onItem);
  // No event marks an empty list, so the test pumps for a fixed time and checks that nothing came.
  fe.lib.pumpFor(200ms);
  EXPECT_EQ(items.size(), 0u);
}

TEST(WirelessFrontEnd, initKeepsPointsTheFrontEndPutThere) {
  frontEnd fe;
  void* w = fe.create();
  for (int i = 0; i < 9; ++i) {
    void* p = fe.pointCreate();
    fe.setInp(p, 100.0 * (i + 1));
    fe.setMicEq(w, 3, 0, p);
  }
  fe.init(w, "");
  fe.settle(w);
  items.clear();
  fe.bindMicEq(w, onItem);
  ASSERT_TRUE(fe.lib.pumpUntil([] { return items.size() >= 9; })) << items.size();
  fe.lib.pumpFor(100ms);
  ASSERT_EQ(items.size(), 9u);
  // Front-end points carry no published value; Init made none of its own.
  doubles.clear();
  // A point made by Init reports its frequency when bound, as the test before this one shows.
  // Silence from the first item therefore means Init left the front end's points in place.
  fe.bindInp(items.items()[0], [](double v) { doubles.add(v); });
  fe.lib.pumpFor(100ms);
  EXPECT_EQ(doubles.size(), 0u);
}



TEST(WirelessFrontEnd, midiEnabledBeforeInitOnlyStoresTheValue) {
  frontEnd fe;
  void* w = fe.create();
  texts.clear();
  fe.bindMidiDevices(w, [](const char* t) { texts.add(t); });
  fe.setMidiEnabled(w, true);
  // The echo shows that the switch has been handled, so a device list caused by it would have been
  // posted by now.
  fe.settle(w);
  fe.lib.pumpFor(100ms);
  EXPECT_EQ(texts.size(), 0u);
}

TEST(WirelessFrontEnd, enabledMidiListsTheControllerAndReportsItsNotesOnTheMidiThread) {
  if (!haveJack() || vc::platform::midiApi() != RtMidi::UNIX_JACK) GTEST_SKIP() << "no JACK server";
  // The process id keeps the port name apart from those of other runs on the same server.
  const std::string seq = "vc-wseq-" + std::to_string(::getpid());
  vc::test::childProcess sequencer({"jack_midiseq", seq, "4800", "0", "62", "2400"});
  ASSERT_TRUE(sequencer.running());
  // Polls for up to about 20 s. The sequencer's port has to be there before MIDI is enabled,
  // because the device list checked below is published then.
  for (int i = 0; i < 2000 && !vc::test::jackMidiSourceExists(seq + ":out"); ++i) std::this_thread::sleep_for(10ms);

  frontEnd fe;
  void* w = fe.create();
  midi.clear();
  // Bound before MIDI is enabled, so the callback is in place when the first notes arrive.
  fe.bindMidiData(w, [](int32_t k, int32_t a, int32_t b, int32_t c) { midi.add({k, a, b, c}); });
  texts.clear();
  fe.bindMidiDevices(w, [](const char* t) { texts.add(t); });
  fe.init(w, "");
  fe.setMidiEnabled(w, true);
  ASSERT_TRUE(fe.lib.pumpUntil([] { return texts.size() >= 1; }));
  EXPECT_NE(texts.items().back().find(seq + ":out\r\n"), std::string::npos) << texts.items().back();
  // MidiData arrives without getUpdates.
  const auto end = std::chrono::steady_clock::now() + 20s;
  // Searches everything recorded, because note-offs arrive as well and the first message need not
  // be a note-on. 0x90 is a note-on on the first channel, for note 62 with velocity 64.
  auto heard = [] {
    for (const auto& m : midi.items())
      if (m == std::array<int32_t, 4>{3, 0x90, 62, 64}) return true;
    return false;
  };
  while (!heard() && std::chrono::steady_clock::now() < end) std::this_thread::sleep_for(5ms);
  EXPECT_TRUE(heard());

  // Off closes the inputs: the notes stop coming.
  fe.setMidiEnabled(w, false);
  // Wait for the switch-off before clearing: notes that came in until then are dropped, and only
  // later ones would be counted.
  fe.settle(w);
  midi.clear();
  std::this_thread::sleep_for(300ms);
  EXPECT_EQ(midi.size(), 0u);
  fe.release(w);
}

TEST(WirelessFrontEnd, sendMidiSendsTheThreeLowBytesToTheChosenPortAndNothingForBadArguments) {
  if (!haveJack() || vc::platform::midiApi() != RtMidi::UNIX_JACK) GTEST_SKIP() << "no JACK server";
  // RtMidi calls the callback on its own thread, so received is touched only under this lock. Both
  // are declared before sink, which is destroyed first and so cannot call back into them
  // afterwards.
  std::mutex lock;
  std::vector<std::vector<unsigned char>> received;
  auto state = std::make_pair(&lock, &received);
  RtMidiIn sink(RtMidi::UNIX_JACK, ("vc-wsink-" + std::to_string(::getpid())).c_str());
  // RtMidi drops system exclusive, timing and active sensing messages by default; with all three
  // off, the sink hears whatever is sent.
  sink.ignoreTypes(false, false, false);
  sink.setCallback(
      [](double, std::vector<unsigned char>* m, void* user) {
        // The cast must name exactly the pair type that make_pair gave state, since the void
        // pointer carries no type.
        auto* s = static_cast<std::pair<std::mutex*, std::vector<std::vector<unsigned char>>*>*>(user);
        std::lock_guard<std::mutex> l(*s->first);
        s->second->push_back(*m);
      },
      &state);
  // Opened before MIDI is enabled, so that the object finds this port when it opens its outputs.
  sink.openVirtualPort("in");
  auto receivedNow = [&] {
    std::lock_guard<std::mutex> l(lock);
    return received;
  };

  frontEnd fe;
  void* w = fe.create();
  fe.init(w, "");
  fe.sendMidi(w, 0, 3, 144, 60, 100);  // before MIDI was enabled: nothing
  fe.setMidiEnabled(w, true);
  fe.settle(w);
  // The front end learns which port is ours by the note each port carries. On JACK the first
  // message of a port that has just opened can miss its new connection, so the round is sent
  // again until one arrives.
  bool heard = false;
  for (int round = 0; round < 10 && !heard; ++round) {
    // The port number doubles as the note: port 2 sends 0x90, 2, 1. The second byte of whatever
    // reaches the sink thus names the port that leads to it.
    for (int port = 0; port < 16; ++port) fe.sendMidi(w, port, 3, 0x90, port, 1);
    heard = fe.lib.pumpUntil([&] { return !receivedNow().empty(); }, 5s);
  }
  ASSERT_TRUE(heard);
  // Lets late probes arrive now, so that the clear below removes them and they are not taken for
  // results of the next sends.
  fe.lib.pumpFor(300ms);
  const auto probe = receivedNow();
  ASSERT_GE(probe.size(), 1u);
  const int port = probe[0][1];
  // Every probe that reached our sink came through the same port.
  for (const auto& m : probe) EXPECT_EQ(m, (std::vector<unsigned char>{0x90, static_cast<unsigned char>(port), 1}));

  {
    std::lock_guard<std::mutex> l(lock);
    received.clear();
  }
  // Sizes 4, 0 and -1 are refused with a log line each, which makes the three counted at the end.
  // The two bad port numbers after them send nothing and add no such line.
  fe.sendMidi(w, port, 4, 1, 2, 3);
  fe.sendMidi(w, port, 0, 1, 2, 3);
  fe.sendMidi(w, port, -1, 1, 2, 3);
  fe.sendMidi(w, -1, 3, 1, 2, 3);
  fe.sendMidi(w, 100000, 3, 1, 2, 3);
  // 0x100 | 144 is 400, whose low byte is 144, so the sink gets 144, 60, 100. It is the only valid
  // send of the group and goes last, so its arrival ends the wait.
  fe.sendMidi(w, port, 3, 0x100 | 144, 60, 100);
  ASSERT_TRUE(fe.lib.pumpUntil([&] { return !receivedNow().empty(); }));
  fe.lib.pumpFor(300ms);
  EXPECT_EQ(receivedNow(), (std::vector<std::vector<unsigned char>>{{144, 60, 100}}));
  EXPECT_EQ(vc::test::countOf(vc::test::readFile(fe.log), "midi send size"), 3u);
  fe.release(w);
}

}  // namespace
