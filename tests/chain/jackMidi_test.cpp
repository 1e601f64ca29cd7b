// The MIDI port set against MIDI peers on the JACK server that tools/test.sh starts. Tests of
// this kind take turns (ctest resource lock jack_midi): each one hears and sends to every MIDI
// port on the server.
#include "chain/MidiPorts.h"

#include <gtest/gtest.h>

#include <unistd.h>

#include <algorithm>
#include <array>
#include <chrono>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "eventually.h"
#include "jackPeers.h"

// RtMidi's cancelCallback empties the input's callback slot before it clears the flag that the
// input thread tests first, so a message arriving in between makes that thread call a null
// function. The window is a few instructions wide. This definition, which the linker prefers to
// the library's for the engine objects linked into this test, holds it open for 200 ms, so
// cancelling the callback of an input whose device is playing fails here every time.
void MidiInApi::cancelCallback() {
  inputData_.userCallback = nullptr;
  std::this_thread::sleep_for(std::chrono::milliseconds(200));
  inputData_.userData = nullptr;
  inputData_.usingCallback = false;
}

namespace {

using report = std::array<int32_t, 4>;
using message = vc::test::midiRecorder::message;

std::mutex reportsLock;
std::vector<report> reports;

void record(int32_t kind, int32_t a, int32_t b, int32_t c) {
  std::lock_guard<std::mutex> l(reportsLock);
  reports.push_back({kind, a, b, c});
}
std::vector<report> take() {
  std::lock_guard<std::mutex> l(reportsLock);
  return std::exchange(reports, {});
}

std::string unique(const char* what) { return std::string(what) + "-" + std::to_string(::getpid()); }

#define SKIP_WITHOUT_JACK_MIDI()     \
  if (!vc::test::midiOverJack()) \
  GTEST_SKIP() << "no JACK MIDI (tools/test.sh starts a server; an ALSA sequencer takes precedence)"

TEST(MidiPortsJack, hearsJackMidiseqAndNeverItsOwnOutput) {
  SKIP_WITHOUT_JACK_MIDI();
  const std::string seq = unique("vc-seq");
  vc::test::childProcess sequencer({"jack_midiseq", seq, "4800", "0", "60", "2400"});
  ASSERT_TRUE(sequencer.running());
  ASSERT_TRUE(vc::test::eventually([&] { return vc::test::jackMidiSourceExists(seq + ":out"); }));

  vc::MidiPorts ports(RtMidi::UNIX_JACK, record);
  // An output of ours that has sent once is a source on the server too.
  vc::test::midiRecorder sink(unique("vc-sink"));
  sink.openVirtual("in");
  ports.enumerate();
  vc::MidiOutPort* mine = nullptr;
  for (const auto& o : ports.outputs())
    if (o->name() == unique("vc-sink") + ":in") mine = o.get();
  ASSERT_NE(mine, nullptr);
  mine->send(3, 0x90, 1, 2);

  take();
  const std::string names = ports.enumerate();
  EXPECT_NE(names.find(seq + ":out\r\n"), std::string::npos) << names;
  EXPECT_EQ(names.find("RtMidi Output Client"), std::string::npos) << names;
  for (const auto& o : ports.outputs()) EXPECT_EQ(o->name().rfind("RtMidi Input Client", 0), std::string::npos);

  // jack_midiseq plays note 60 on (velocity 64) and off in a loop.
  std::vector<report> got;
  ASSERT_TRUE(vc::test::eventually([&] {
    for (auto& r : take()) got.push_back(r);
    bool on = false, off = false;
    for (auto& r : got) {
      on |= r == report{3, 0x90, 60, 64};
      off |= r == report{3, 0x80, 60, 64};
    }
    return on && off;
  }));
}

TEST(MidiPortsJack, reportsAnNrpnSentByAControllerAndSendsToAnOutputByName) {
  SKIP_WITHOUT_JACK_MIDI();
  const std::string controller = unique("vc-knobs");
  RtMidiOut knobs(RtMidi::UNIX_JACK, controller.c_str());
  knobs.openVirtualPort("out");
  const std::string sinkName = unique("vc-display");
  vc::test::midiRecorder display(sinkName);
  display.openVirtual("in");

  vc::MidiPorts ports(RtMidi::UNIX_JACK, record);
  ports.enumerate();
  take();
  // The controller's first messages can miss the connection the engine has just made, so the
  // sequence is sent again until it is heard.
  std::vector<report> got;
  ASSERT_TRUE(vc::test::eventually([&] {
    for (const message& m : std::vector<message>{{0xB2, 0x63, 0x01}, {0xB2, 0x62, 0x02}, {0xB2, 0x06, 0x03}, {0xB2, 0x26, 0x04}})
      knobs.sendMessage(&m);
    return vc::test::eventually(
        [&] {
          for (auto& r : take()) got.push_back(r);
          return !got.empty();
        },
        std::chrono::seconds(1));
  }));
  for (const auto& r : got) EXPECT_EQ(r, (report{3, 2, 130, 388}));

  vc::MidiOutPort* out = nullptr;
  for (const auto& o : ports.outputs())
    if (o->name() == sinkName + ":in") out = o.get();
  ASSERT_NE(out, nullptr);
  // The first send opens the port. On JACK a message sent the moment a connection is made can
  // miss it, so the port is opened with clock ticks, repeated until the display hears one.
  const message tick{0xF8};
  ASSERT_TRUE(vc::test::eventually([&] {
    out->send(1, 0xF8, 0, 0);
    return vc::test::eventually([&] { return display.count() > 0; }, std::chrono::seconds(1));
  }));
  out->send(3, 144, 60, 100);
  out->send(2, 0xC0 | 0x100, 7, 99);
  out->send(1, 0xF8, 0, 0);
  // One connection keeps the order: the ticks, then the three messages.
  const std::vector<message> sent{{144, 60, 100}, {0xC0, 7}, tick};
  ASSERT_TRUE(vc::test::eventually([&] {
    const auto v = display.heard();
    return v.size() >= 4 && std::equal(sent.begin(), sent.end(), v.end() - 3);
  })) << display.count();
  const auto v = display.heard();
  for (std::size_t i = 0; i + 3 < v.size(); ++i) EXPECT_EQ(v[i], tick) << i;
}

TEST(MidiPortsJack, reEnumerationDropsVanishedInputsAndKeepsTheOthers) {
  SKIP_WITHOUT_JACK_MIDI();
  const std::string a = unique("vc-A"), b = unique("vc-B");
  auto portA = std::make_unique<RtMidiOut>(RtMidi::UNIX_JACK, a.c_str());
  portA->openVirtualPort("out");
  RtMidiOut portB(RtMidi::UNIX_JACK, b.c_str());
  portB.openVirtualPort("out");

  vc::MidiPorts ports(RtMidi::UNIX_JACK, record);
  std::string names = ports.enumerate();
  ASSERT_NE(names.find(a + ":out\r\n"), std::string::npos);
  ASSERT_NE(names.find(b + ":out\r\n"), std::string::npos);
  const vc::MidiInPort* keptB = nullptr;
  for (const auto& p : ports.inputs())
    if (p->name() == b + ":out") keptB = p.get();
  ASSERT_NE(keptB, nullptr);
  const int32_t numberB = keptB->number();

  portA.reset();
  ASSERT_TRUE(vc::test::eventually([&] { return !vc::test::jackMidiSourceExists(a + ":out"); }));
  names = ports.enumerate();
  EXPECT_EQ(names.find(a + ":out"), std::string::npos);
  EXPECT_NE(names.find(b + ":out\r\n"), std::string::npos);
  bool stillB = false;
  for (const auto& p : ports.inputs()) {
    EXPECT_NE(p->name(), a + ":out");
    if (p.get() == keptB) stillB = true;
  }
  EXPECT_TRUE(stillB);
  EXPECT_TRUE(keptB->isOpen());
  EXPECT_EQ(keptB->number(), numberB);
}

// The front end switches MIDI off, or drops the Wireless object, while a controller plays.
TEST(MidiPortsJack, closingInputsWhileTheirDeviceIsPlayingIsSafe) {
  SKIP_WITHOUT_JACK_MIDI();
  // A note on or off every 10 ms.
  const std::string seq = unique("vc-busy");
  vc::test::childProcess sequencer({"jack_midiseq", seq, "960", "0", "64", "480"});
  ASSERT_TRUE(sequencer.running());
  ASSERT_TRUE(vc::test::eventually([&] { return vc::test::jackMidiSourceExists(seq + ":out"); }));
  auto hearsTheSequencer = [] {
    return vc::test::eventually([] {
      for (const auto& r : take())
        if (r[2] == 64) return true;
      return false;
    });
  };
  for (int round = 0; round < 3; ++round) {
    vc::MidiPorts ports(RtMidi::UNIX_JACK, record);
    ports.enumerate();
    take();
    ASSERT_TRUE(hearsTheSequencer()) << round;
    ports.closeInputs();
    EXPECT_TRUE(ports.inputs().empty());
    ports.enumerate();
    ASSERT_TRUE(hearsTheSequencer()) << round;
  }
}

}  // namespace
