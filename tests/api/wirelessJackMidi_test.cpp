// The Wireless object's MIDI side through the C interface, against MIDI peers on the JACK server
// that tools/test.sh starts. Tests of this kind take turns (ctest resource lock jack_midi): each
// one hears and sends to every MIDI port on the server.
#include <gtest/gtest.h>

#include <unistd.h>

#include <array>
#include <string>
#include <vector>

#include <RtMidi.h>

#include "eventually.h"
#include "files.h"
#include "jackPeers.h"
#include "wirelessFrontEnd.h"

namespace {

using vc::test::Recorder;
using frontEnd = vc::test::wirelessFrontEnd;
using message = vc::test::midiRecorder::message;

Recorder<std::string> texts;
Recorder<std::array<int32_t, 4>> midi;

std::string unique(const char* what) { return std::string(what) + "-" + std::to_string(::getpid()); }

TEST(WirelessFrontEnd, midiEnabledBeforeInitOnlyStoresTheValue) {
  if (!vc::test::midiOverJack()) GTEST_SKIP() << "no JACK MIDI (tools/test.sh starts a server; an ALSA sequencer takes precedence)";
  // A source on the server, so that opening the ports would publish a non-empty device list.
  const std::string knobs = unique("vc-knobs");
  RtMidiOut source(RtMidi::UNIX_JACK, knobs);
  source.openVirtualPort("out");

  frontEnd fe("wirelessMidiEarly");
  void* w = fe.create();
  texts.clear();
  fe.bindMidiDevices(w, [](const char* t) { texts.add(t); });
  fe.setMidiEnabled(w, true);
  fe.settle(w);
  EXPECT_EQ(texts.size(), 0u);

  // After Init the same switch lists the source.
  fe.init(w, "");
  fe.setMidiEnabled(w, false);
  fe.setMidiEnabled(w, true);
  fe.settle(w);
  ASSERT_EQ(texts.size(), 1u);
  EXPECT_NE(texts.items()[0].find(knobs + ":out\r\n"), std::string::npos) << texts.items()[0];
  fe.release(w);
}

TEST(WirelessFrontEnd, enabledMidiListsTheControllerAndReportsItsNotesOnTheMidiThread) {
  if (!vc::test::midiOverJack()) GTEST_SKIP() << "no JACK MIDI (tools/test.sh starts a server; an ALSA sequencer takes precedence)";
  // jack_midiseq plays note 62 (velocity 64) on and off every 100 ms.
  const std::string seq = unique("vc-wseq");
  vc::test::childProcess sequencer({"jack_midiseq", seq, "4800", "0", "62", "2400"});
  ASSERT_TRUE(sequencer.running());
  ASSERT_TRUE(vc::test::eventually([&] { return vc::test::jackMidiSourceExists(seq + ":out"); }));
  vc::test::midiRecorder witness(unique("vc-witness"));
  ASSERT_TRUE(witness.listenTo(seq + ":out"));

  frontEnd fe("wirelessMidiNotes");
  void* w = fe.create();
  midi.clear();
  fe.bindMidiData(w, [](int32_t k, int32_t a, int32_t b, int32_t c) { midi.add({k, a, b, c}); });
  texts.clear();
  fe.bindMidiDevices(w, [](const char* t) { texts.add(t); });
  fe.init(w, "");
  fe.setMidiEnabled(w, true);
  fe.settle(w);
  ASSERT_EQ(texts.size(), 1u);
  EXPECT_NE(texts.items()[0].find(seq + ":out\r\n"), std::string::npos) << texts.items()[0];
  // MidiData arrives without getUpdates.
  EXPECT_TRUE(vc::test::eventually([] {
    for (const auto& m : midi.items())
      if (m == std::array<int32_t, 4>{3, 0x90, 62, 64}) return true;
    return false;
  }));

  // Off closes the inputs while the sequencer plays. Once the witness has heard two more
  // messages, the JACK cycle of the first one is over: an input still open would have had it.
  fe.setMidiEnabled(w, false);
  fe.settle(w);
  midi.clear();
  const std::size_t before = witness.count();
  ASSERT_TRUE(vc::test::eventually([&] { return witness.count() >= before + 2; }));
  EXPECT_EQ(midi.size(), 0u);
  fe.release(w);
}

TEST(WirelessFrontEnd, sendMidiSendsTheThreeLowBytesToTheChosenPortAndNothingForBadArguments) {
  if (!vc::test::midiOverJack()) GTEST_SKIP() << "no JACK MIDI (tools/test.sh starts a server; an ALSA sequencer takes precedence)";
  vc::test::midiRecorder sink(unique("vc-wsink"));
  sink.openVirtual("in");

  frontEnd fe("wirelessMidiSend");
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
    for (int port = 0; port < 16; ++port) fe.sendMidi(w, port, 3, 0x90, port, 1);
    heard = fe.lib.pumpUntil([&] { return sink.count() > 0; }, std::chrono::seconds(5));
  }
  ASSERT_TRUE(heard);
  const int port = sink.heard()[0][1];
  // One port keeps its order: once its marker has come, every probe sent through it has too.
  const message marker{0xF8};
  fe.sendMidi(w, port, 1, 0xF8, 0, 0);
  ASSERT_TRUE(vc::test::eventually([&] { return sink.heard().back() == marker; }));
  auto probes = sink.heard();
  probes.pop_back();
  for (const auto& m : probes) EXPECT_EQ(m, (message{0x90, static_cast<unsigned char>(port), 1}));

  sink.clear();
  fe.sendMidi(w, port, 4, 1, 2, 3);
  fe.sendMidi(w, port, 0, 1, 2, 3);
  fe.sendMidi(w, port, -1, 1, 2, 3);
  fe.sendMidi(w, -1, 3, 1, 2, 3);
  fe.sendMidi(w, 100000, 3, 1, 2, 3);
  fe.sendMidi(w, port, 3, 0x100 | 144, 60, 100);
  fe.sendMidi(w, port, 1, 0xF8, 0, 0);
  ASSERT_TRUE(vc::test::eventually([&] { return sink.count() > 0 && sink.heard().back() == marker; }));
  EXPECT_EQ(sink.heard(), (std::vector<message>{{144, 60, 100}, marker}));
  EXPECT_EQ(vc::test::countOf(vc::test::readFile(fe.log), "midi send size"), 3u);
  fe.release(w);
}

}  // namespace
