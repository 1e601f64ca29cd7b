/*
 * Feeds raw MIDI messages to the NRPN parser and compares the reports it makes through a callback
 * with a table; the callback appends to a shared list that is emptied around each case.
 */
#include "chain/MidiPorts.h"

#include <gtest/gtest.h>

#include <array>
#include <utility>
#include <vector>

namespace {

using report = std::array<int32_t, 4>;

std::vector<report> reports;
void record(int32_t kind, int32_t a, int32_t b, int32_t c) { reports.push_back({kind, a, b, c}); }
std::vector<report> take() { return std::exchange(reports, {}); }

// One parser serves the whole sequence, since an NRPN builds up over several messages, and a new
// one per call keeps cases apart.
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
  // Parameter and value each join two 7-bit halves: 1 * 128 + 2 = 130 and 3 * 128 + 4 = 388,
  // reported once, when the last half arrives.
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

}  // namespace
