#include "chain/midiPorts.h"

#include <gtest/gtest.h>

#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <chrono>
#include <cstdlib>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "eventually.h"
#include "jackPeers.h"
#include "platform/midiApi.h"

extern char** environ;

namespace {

using report = std::array<int32_t, 4>;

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

std::vector<report> parseAll(const std::vector<std::vector<unsigned char>>& messages) {
  vc::nrpnParser parser;
  take();
  for (const auto& m : messages) parser.parse(m.data(), m.size(), record);
  return take();
}

struct parserCase {
  const char* what;
  std::vector<std::vector<unsigned char>> in;
  std::vector<report> out;
};

TEST(nrpnParser, turnsMessagesAndNrpnSequencesIntoReports) {
  const std::vector<parserCase> cases = {
      {"complete NRPN", {{0xB0, 0x63, 0x01}, {0xB0, 0x62, 0x02}, {0xB0, 0x06, 0x03}, {0xB0, 0x26, 0x04}}, {{3, 0, 130, 388}}},
      {"98 without 99", {{0xB0, 0x62, 0x02}}, {{3, 176, 98, 2}}},
      {"second 99 restarts and clears the value",
       {{0xB0, 0x63, 0x01}, {0xB0, 0x62, 0x02}, {0xB0, 0x06, 0x03}, {0xB0, 0x63, 0x05}, {0xB0, 0x62, 0x06},
        {0xB0, 0x06, 0x07}, {0xB0, 0x26, 0x08}},
       {{3, 0, 5 * 128 + 6, 7 * 128 + 8}}},
      {"channels apart",
       {{0xB0, 0x63, 0x01}, {0xB1, 0x63, 0x02}, {0xB0, 0x62, 0x03}, {0xB1, 0x62, 0x04}, {0xB1, 0x06, 0x05},
        {0xB0, 0x06, 0x06}, {0xB0, 0x26, 0x07}, {0xB1, 0x26, 0x08}},
       {{3, 0, 131, 775}, {3, 1, 260, 648}}},
      {"note on and program change", {{0x90, 0x3C, 0x7F}, {0xC0, 0x05}}, {{3, 144, 60, 127}, {2, 192, 5, 0}}},
      {"other lengths say nothing", {{0xF8}, {0xF0, 0x7E, 0x7F, 0x06, 0x01, 0xF7}}, {}},
      {"6 out of turn is a plain control change", {{0xB3, 0x06, 0x10}}, {{3, 0xB3, 6, 16}}},
  };
  for (const auto& c : cases) EXPECT_EQ(parseAll(c.in), c.out) << c.what;
}

// ---- Against the JACK server that tools/test.sh starts ----

bool jackMidi() {
  return std::getenv("VESTA_JACK_SERVER") && vc::platform::midiApi() == RtMidi::UNIX_JACK;
}



std::string unique(const char* what) { return std::string(what) + "-" + std::to_string(::getpid()); }


TEST(MidiPortsJack, hearsJackMidiseqAndNeverItsOwnOutput) {
  if (!jackMidi()) GTEST_SKIP() << "no JACK server (tools/test.sh starts one)";
  const std::string seq = unique("vc-seq");
  vc::test::childProcess sequencer({"jack_midiseq", seq, "4800", "0", "60", "2400"});
  ASSERT_TRUE(sequencer.running());
  ASSERT_TRUE(vc::test::eventually([&] { return vc::test::jackMidiSourceExists(seq + ":out"); }));

  vc::MidiPorts ports(RtMidi::UNIX_JACK, record);
  // An output of ours that has sent once is a source on the server too.
  RtMidiIn sink(RtMidi::UNIX_JACK, unique("vc-sink").c_str());
  sink.openVirtualPort("in");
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
  if (!jackMidi()) GTEST_SKIP() << "no JACK server (tools/test.sh starts one)";
  const std::string controller = unique("vc-knobs");
  RtMidiOut knobs(RtMidi::UNIX_JACK, controller.c_str());
  knobs.openVirtualPort("out");
  std::mutex lock;
  std::vector<std::vector<unsigned char>> received;
  auto sinkState = std::make_pair(&lock, &received);
  const std::string sinkName = unique("vc-display");
  RtMidiIn display(RtMidi::UNIX_JACK, sinkName.c_str());
  display.setCallback(
      [](double, std::vector<unsigned char>* m, void* user) {
        auto* r = static_cast<std::pair<std::mutex*, std::vector<std::vector<unsigned char>>*>*>(user);
        std::lock_guard<std::mutex> l(*r->first);
        r->second->push_back(*m);
      },
      &sinkState);
  display.ignoreTypes(false, false, false);
  display.openVirtualPort("in");

  vc::MidiPorts ports(RtMidi::UNIX_JACK, record);
  ports.enumerate();
  take();
  // Other test processes on the server may play notes into our inputs; only NRPN reports
  // (a below 128) come from this controller. The controller's first messages can miss the
  // connection the engine has just made, so the sequence is sent again until it is heard.
  std::vector<report> got;
  auto collect = [&] {
    for (auto& r : take())
      if (r[1] < 128) got.push_back(r);
    return !got.empty();
  };
  ASSERT_TRUE(vc::test::eventually([&] {
    for (const std::vector<unsigned char>& m : std::vector<std::vector<unsigned char>>{
             {0xB2, 0x63, 0x01}, {0xB2, 0x62, 0x02}, {0xB2, 0x06, 0x03}, {0xB2, 0x26, 0x04}})
      knobs.sendMessage(&m);
    return vc::test::eventually(collect, std::chrono::seconds(1));
  }));
  std::this_thread::sleep_for(std::chrono::milliseconds(100));
  collect();
  for (const auto& r : got) EXPECT_EQ(r, (report{3, 2, 130, 388}));

  vc::MidiOutPort* out = nullptr;
  for (const auto& o : ports.outputs())
    if (o->name() == sinkName + ":in") out = o.get();
  ASSERT_NE(out, nullptr);
  // The Wireless front-end test, when it runs beside this one, probes every output port on the
  // server with note-on velocity 1; those messages are not ours.
  auto ours = [&] {
    std::lock_guard<std::mutex> l(lock);
    std::vector<std::vector<unsigned char>> v;
    for (const auto& m : received)
      if (!(m.size() == 3 && m[0] == 0x90 && m[2] == 1)) v.push_back(m);
    return v;
  };
  // The first send opens the port. On JACK a message sent the moment a connection is made can
  // miss it, so the port is opened with clock ticks, repeated until the display hears one.
  const std::vector<unsigned char> tick{0xF8};
  ASSERT_TRUE(vc::test::eventually([&] {
    out->send(1, 0xF8, 0, 0);
    return vc::test::eventually([&] { return !ours().empty(); }, std::chrono::seconds(1));
  }));
  out->send(3, 144, 60, 100);
  out->send(2, 0xC0 | 0x100, 7, 99);
  out->send(1, 0xF8, 0, 0);
  // One connection keeps the order: the ticks, then the three messages.
  const std::vector<std::vector<unsigned char>> sent{{144, 60, 100}, {0xC0, 7}, {0xF8}};
  ASSERT_TRUE(vc::test::eventually([&] {
    const auto v = ours();
    return v.size() >= 4 && std::equal(sent.begin(), sent.end(), v.end() - 3);
  })) << ours().size();
  const auto v = ours();
  for (std::size_t i = 0; i + 3 < v.size(); ++i) EXPECT_EQ(v[i], tick) << i;
}

TEST(MidiPortsJack, reEnumerationDropsVanishedInputsAndKeepsTheOthers) {
  if (!jackMidi()) GTEST_SKIP() << "no JACK server (tools/test.sh starts one)";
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

}  // namespace
