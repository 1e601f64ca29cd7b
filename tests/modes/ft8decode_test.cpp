// ft8decode as a front end calls it, through the built library, on slots made from the wsjtx
// peers' waveforms: each message comes back with ft8code's bits, near its frequency and start,
// and the number decoded is set beside jt9's on the same files. Then the file and call edge
// cases, one table each.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <latch>
#include <string>
#include <thread>
#include <vector>

#include "harness/frontend.h"
#include "modes/ft8/ft8Constants.h"
#include "modes/ft8/waterfall.h"
#include "modes/ft8Peers.h"

namespace {

namespace peers = vc::test::ft8;

// These two values go to ft8decode as its fourth argument, and the branches in the helpers below
// compare against them.
constexpr int ft8Protocol = 8;
constexpr int ft4Protocol = 4;
// Ten more than the 50 records noMoreThanFiftyRecords expects, so a call that wrote a few too many
// would still land in memory that is checked.
constexpr int resultRoom = 60;
// Fills the result buffer before each call. It is not zero, so a record or tail that the library
// merely cleared also counts as touched.
constexpr std::uint8_t canary = 0xA5;

// The layout read back from the caller's buffer: three floats in bytes 0..11, the packed message
// in 12..21 and a tail in 22..31 that must keep the canary. The assertion below pins the 32-byte
// stride between records.
struct record {
  float frequency;
  float time;
  float snr;
  std::uint8_t message[10];
  std::uint8_t rest[10];
};
static_assert(sizeof(record) == 32);

// Unpacks the 77 message bits into the text of 0s and 1s that the peers' bits are compared with.
// The highest bit of a byte comes first: bit 0 is message[0] >> 7, and the last, bit 76, is
// message[9] >> 3, so the low three bits of message[9] play no part.
std::string bitsOf(const std::uint8_t* message) {
  std::string s;
  for (int i = 0; i < 77; ++i) s += (message[i / 8] >> (7 - i % 8)) & 1 ? '1' : '0';
  return s;
}

struct decodeCall {
  // The library's own return value: a record count, or -1 on refusal, in which case records is
  // empty.
  int returned;
  std::vector<record> records;  // the records written
  bool untouchedElsewhere;      // bytes 22..31 of each and every record past the count kept
};

// The library as a front end loads it. The third argument is a pointer that must never be read.
class ft8decoder {
 public:
  // Each call has its own buffer, so one decoder can serve several threads at once. With
  // withResults false the library gets a null pointer, while the local buffer is still filled and
  // checked.
  decodeCall decode(const char* path, int protocol, bool withResults = true) const {
    std::vector<record> room(resultRoom);
    std::memset(room.data(), canary, room.size() * sizeof(record));
    // Address 8 is not null, so a null check in the library would let it through, yet on the usual
    // platforms it is unmapped and reading it would crash the test.
    void* neverRead = reinterpret_cast<void*>(std::uintptr_t{8});
    decodeCall c{};
    c.returned = fn_(path, withResults ? room.data() : nullptr, neverRead, protocol);
    // A return of -1 becomes 0 records here, which makes the loop below demand that the whole
    // buffer is untouched.
    const int n = std::max(c.returned, 0);
    c.records.assign(room.begin(), room.begin() + n);
    c.untouchedElsewhere = true;
    for (int i = 0; i < resultRoom; ++i) {
      const auto* bytes = reinterpret_cast<const std::uint8_t*>(&room[i]);
      // A written record is checked from byte 22, just after its message, and an unwritten one
      // from byte 0. With 2 returned, records 0 and 1 have their tails checked and records 2 to 59
      // all 32 bytes.
      for (int b = i < n ? 22 : 0; b < 32; ++b) c.untouchedElsewhere &= bytes[b] == canary;
    }
    return c;
  }
  // A literal nullptr prefers the const char* overload to this one, so the null path test reaches
  // the library without building a std::string from null.
  decodeCall decode(const std::string& path, int protocol) const {
    return decode(path.c_str(), protocol);
  }

 private:
  // Must stay declared before fn_, whose initialiser uses it: members are initialised in the order
  // of declaration.
  vc::test::Library lib_;
  int32_t (*fn_)(const char*, void*, void*, int32_t) =
      lib_.sym<int32_t(const char*, void*, void*, int32_t)>("ft8decode");
};

// One message in a test slot: what was sent and where.
struct sentSignal {
  std::string text;
  std::string bits;
  double frequency;  // Hz, lowest tone
  double start;      // s from the start of the file to the first tone
};

struct protocolSetup {
  int protocol;
  const char* jt9Flag;
  int length;           // samples of a slot
  double toneSpacing;   // Hz: one bin
  double timeStep;      // s: half a symbol, the search's step
  // The decoder reports the start of the two-symbol frame that centres the first sync symbol,
  // half a symbol before it, plus the protocol's time correction.
  double timeShift;
};

// 180000 samples are 15 s at 12000 Hz. A symbol lasts 0.16 s, which gives the 6.25 Hz spacing and
// the 0.08 s half symbol; the shift is that half symbol alone.
const protocolSetup ft8Setup{ft8Protocol, "-8", 180000, 6.25, 0.08, -0.08};
// FT4's first sync symbol follows a ramp symbol; its time correction is -0.4 s.
const protocolSetup ft4Setup{ft4Protocol, "-5", 90000, 12000.0 / 576, 0.024, 0.048 - 0.024 - 0.4};

// Each record adds to exactly one of these, so their sum is the number of records compared.
struct comparison {
  int decoded = 0;     // sent messages found, each within a bin and a time step
  int misplaced = 0;   // sent messages found further away
  int foreign = 0;     // records of messages that were not sent
};

// Matches records to sent messages by their bits alone and judges the position afterwards. If two
// sent entries share the same bits, the position is measured against the first of them.
comparison compare(const protocolSetup& s, const std::vector<sentSignal>& sent,
                   const std::vector<record>& records) {
  comparison c;
  for (const record& r : records) {
    const std::string bits = bitsOf(r.message);
    const auto hit = std::find_if(sent.begin(), sent.end(), [&](const sentSignal& x) { return x.bits == bits; });
    if (hit == sent.end()) {
      ++c.foreign;
      continue;
    }
    // An FT8 message sent at 513 Hz and 0.5 s must be reported within 506.75 to 519.25 Hz and
    // about 0.34 to 0.50 s.
    const bool near = std::fabs(r.frequency - hit->frequency) <= s.toneSpacing &&
                      std::fabs(r.time - (hit->start + s.timeShift)) <= s.timeStep;
    ++(near ? c.decoded : c.misplaced);
  }
  return c;
}

// Runs jt9 on the same file and counts only decodes whose bits were sent, so a false decode by jt9
// does not raise the figure it is compared by.
int jt9Count(const peers::tempDir& dir, const protocolSetup& s, const std::vector<sentSignal>& sent,
             const std::string& path) {
  int n = 0;
  for (const std::string& bits : peers::jt9Decodes(dir, path, s.jt9Flag))
    n += std::any_of(sent.begin(), sent.end(), [&](const sentSignal& x) { return x.bits == bits; });
  return n;
}

// Twelve FT8 messages of several kinds spread over the band and over start times.
std::vector<sentSignal> ft8Messages() {
  const char* texts[] = {"CQ K1ABC FN42",     "K1ABC W9XYZ EN37",   "W9XYZ K1ABC -11",
                         "K1ABC W9XYZ R-09",  "TNX BOB 73 GL",      "123456789ABCDEF012",
                         "K1ABC W9XYZ 6A WI", "K1ABC W9XYZ 579 WI", "CQ G4ABC/P IO91",
                         "CQ KH1/KH7Z",       "PJ4/K1ABC <W9XYZ>",  "G4XYZ DL1ABC JO62"};
  std::vector<sentSignal> out;
  for (int i = 0; i < 12; ++i) {
    // Runs from 310 to 2543 Hz. The 203 Hz step is no multiple of the 6.25 Hz bin, so the signals
    // fall at different offsets within their bins.
    const double f0 = 310.0 + 203.0 * i;
    // As 5 and 12 share no factor, i * 5 % 12 takes each value from 0 to 11 once. Offsets cover
    // -0.3 to 1.24 s, and neighbours in frequency start well apart: i = 0, 1, 2 give -0.3, 0.4 and
    // 1.1 s.
    const double dt = -0.3 + 0.14 * ((i * 5) % 12);
    out.push_back({texts[i], peers::ft8code(texts[i]).message, f0, 0.5 + dt});
  }
  return out;
}

// Eight FT4 messages; their waveforms are made from ft4code's tones.
std::vector<sentSignal> ft4Messages() {
  const char* texts[] = {"CQ K1ABC FN42",     "K1ABC W9XYZ EN37",   "W9XYZ K1ABC -11",
                         "TNX BOB 73 GL",     "123456789ABCDEF012", "K1ABC W9XYZ 579 WI",
                         "CQ KH1/KH7Z",       "G4XYZ DL1ABC JO62"};
  std::vector<sentSignal> out;
  for (int i = 0; i < 8; ++i) {
    // i * 3 % 8 again takes each value once, giving starts from 3600 to 12000 samples. For i = 3
    // it is 1, so the start is 6000 + 1200 - 2400 = 4800.
    const int startSample = 6000 + 1200 * ((i * 3) % 8) - 2400;
    out.push_back({texts[i], peers::ft4code(texts[i]).message, 400.0 + 300.0 * i,
                   startSample / double(peers::sampleRate)});
  }
  return out;
}

std::vector<float> ft4Waveform(const sentSignal& s) {
  // Rounds rather than truncates: the start was stored as a quotient in seconds, and multiplying
  // back may land just below the whole sample number.
  const int startSample = static_cast<int>(std::lround(s.start * peers::sampleRate));
  return peers::ft4Signal(peers::ft4code(s.text).symbols, s.frequency, startSample);
}

// Returns one waveform per message, in the order of sent, left unmixed so that the same set can be
// mixed again at another level. FT8 goes to ft8sim in one batch; FT4 is built message by message
// and does not use dir.
std::vector<std::vector<float>> waveforms(const peers::tempDir& dir, const protocolSetup& s,
                                          const std::vector<sentSignal>& sent) {
  if (s.protocol == ft8Protocol) {
    std::vector<peers::ft8simRequest> requests;
    // ft8sim counts its time offset from 0.5 s into the slot, while start counts from the
    // beginning of the file.
    for (const auto& x : sent) requests.push_back({x.text, x.frequency, x.start - 0.5});
    return peers::ft8simSignals(dir, requests);
  }
  std::vector<std::vector<float>> w;
  for (const auto& x : sent) w.push_back(ft4Waveform(x));
  return w;
}

// A slot holding every waveform at one SNR (NAN: noiseless, at a fixed strong level).
std::vector<std::int16_t> slot(const std::vector<std::vector<float>>& w, double snrDb,
                               std::size_t length, std::uint64_t seed = 1) {
  // NAN equals nothing, itself included, so the noiseless case has to be recognised with isnan.
  const bool noiseless = std::isnan(snrDb);
  const std::vector<double> amplitude(w.size(), noiseless ? 2000.0 : peers::amplitudeFor(snrDb));
  return peers::mix(w, amplitude, noiseless ? 0.0 : peers::noiseSigma, seed, length);
}

struct snrCase {
  double snrDb;
  // Sent messages that must come back: all of them when the signals are strong, else a bound
  // well under the rate measured over many seeds.
  int atLeast;
};

// Makes the waveforms once, then mixes a slot for each case and gives the same file to both
// decoders. jt9's count is printed and recorded but never asserted, so only atLeast decides how
// many decodes are enough.
void checkSnrLadder(const protocolSetup& s, const std::vector<sentSignal>& sent,
                    const std::vector<snrCase>& cases) {
  const peers::tempDir dir;
  const ft8decoder dec;
  const auto w = waveforms(dir, s, sent);
  for (const snrCase& c : cases) {
    // One name serves all the cases: each slot overwrites the last, after both decoders have read
    // it.
    const std::string path = dir.file("slot.wav");
    peers::writeWav(path, slot(w, c.snrDb, static_cast<std::size_t>(s.length)));
    const decodeCall call = dec.decode(path, s.protocol);
    const comparison got = compare(s, sent, call.records);
    const int jt9 = jt9Count(dir, s, sent, path);
    const std::string label = std::string(s.jt9Flag) + " " +
                              (std::isnan(c.snrDb) ? std::string("noiseless") : std::to_string(int(c.snrDb)) + " dB");
    std::printf("%s: ft8decode %d of %zu, jt9 %d\n", label.c_str(), got.decoded, sent.size(), jt9);
    ::testing::Test::RecordProperty(label, std::to_string(got.decoded) + " vs jt9 " + std::to_string(jt9));
    EXPECT_GE(call.returned, 0) << label;
    EXPECT_TRUE(call.untouchedElsewhere) << label;
    // Wrong or misplaced messages fail at every SNR, even where atLeast is 0: there the decoder
    // may find nothing, but may not invent anything.
    EXPECT_EQ(got.foreign, 0) << label;
    EXPECT_EQ(got.misplaced, 0) << label;
    EXPECT_GE(got.decoded, c.atLeast) << label;
  }
}

TEST(ft8decode, ft8SlotsFromFt8simDecodeToFt8codesBitsAtEachSnr) {
  const auto sent = ft8Messages();
  const int all = static_cast<int>(sent.size());
  checkSnrLadder(ft8Setup, sent, {{NAN, all}, {-10, all}, {-15, all}, {-18, 3}, {-20, 0}});
}

// The FT4 waveforms are this test's own; jt9 decoding every one of them from the noiseless slot
// is what shows they are FT4.
TEST(ft8decode, ft4SlotsDecodeToFt4codesBitsAtEachSnr) {
  const auto sent = ft4Messages();
  const int all = static_cast<int>(sent.size());
  {
    const peers::tempDir dir;
    const std::string path = dir.file("clean.wav");
    peers::writeWav(path, slot(waveforms(dir, ft4Setup, sent), NAN, 90000));
    // Stops the test here, because the ladder below would say nothing about the decoder if these
    // waveforms were not FT4.
    ASSERT_EQ(jt9Count(dir, ft4Setup, sent, path), all);
  }
  checkSnrLadder(ft4Setup, sent, {{NAN, all}, {-10, all}, {-13, 3}, {-15, 0}, {-18, 0}, {-20, 0}});
}

// One strong message alone in a slot of `length` samples, and its record's bits.
struct singleSignal {
  std::vector<std::int16_t> samples;
  std::string bits;
};

// The signal has amplitude 3000 and no noise, and length sets the sample count, down to 0 or past
// the slot's limit.
singleSignal strongSlot(const peers::tempDir& dir, int protocol, std::size_t length) {
  const std::string text = "CQ K1ABC FN42";
  const protocolSetup& s = protocol == ft8Protocol ? ft8Setup : ft4Setup;
  // ft8code supplies the expected bits for FT4 as well: a text is expected to decode to the same
  // 77 bits in either protocol.
  const sentSignal x{text, peers::ft8code(text).message, 1200.0, 0.6};
  const auto w = waveforms(dir, s, {x});
  return {peers::mix(w, {3000.0}, 0.0, 1, length), x.bits};
}

// Checks the waterfall's sizes directly, without the library. The rows fit one rule: the first
// block needs 5 x bins samples and each further one 2 x bins. For a full FT8 slot, (180000 - 4800)
// / 1920 is 91 whole blocks, plus the first makes 92.
TEST(ft8decode, spectrogramGeometryOfFullAndShortSlots) {
  using namespace vc::ft8;
  struct geometry {
    const protocolParams& p;
    int rate, samples, bins, blocks;
  };
  const geometry cases[] = {
      {ft8Params, 12000, 180000, 960, 92},  // a 15-s FT8 slot
      {ft4Params, 12000, 90000, 288, 154},  // a 7.5-s FT4 slot
      {ft8Params, 12000, 4800, 960, 1},     // the shortest with a block
      {ft8Params, 12000, 4799, 960, 0},
      {ft4Params, 12000, 1440, 288, 1},
      {ft4Params, 12000, 1439, 288, 0},
      {ft8Params, 24000, 180000, 1920, 45},
      {ft8Params, 12, 180000, 0, 0},        // a rate that gives no bin
  };
  for (const auto& g : cases) {
    EXPECT_EQ(binCount(g.p, g.rate), g.bins) << g.rate;
    // With no bins there is no block length to count with, so such a row checks binCount alone.
    if (g.bins > 0) {
      // Any result below zero is taken as no block, as for input shorter than the first one.
      EXPECT_EQ(std::max(blockCount(g.samples, g.bins), 0), g.blocks) << g.samples;
    }
  }
}

// Too many samples is an error, too few is not: one past the slot returns -1, while a file short
// of one block, even an empty one, returns 0. The upper limit goes with the protocol, so 180000
// samples pass as FT8 and are refused as FT4.
TEST(ft8decode, sampleCountLimitsOfEachProtocol) {
  const peers::tempDir dir;
  const ft8decoder dec;
  struct limit {
    const char* name;
    int protocol;
    std::size_t samples;
    int expected;  // records, or -1
  };
  const limit cases[] = {
      {"FT8 15 s", ft8Protocol, 180000, 1},  {"FT8 one over", ft8Protocol, 180001, -1},
      {"FT4 7.5 s", ft4Protocol, 90000, 1},  {"FT4 one over", ft4Protocol, 90001, -1},
      {"FT4 given FT8's", ft4Protocol, 180000, -1},
      {"FT8 short of a block", ft8Protocol, 4799, 0}, {"FT4 short of a block", ft4Protocol, 1439, 0},
      {"no samples", ft8Protocol, 0, 0},
  };
  for (const limit& c : cases) {
    const singleSignal x = strongSlot(dir, c.protocol, c.samples);
    const std::string path = dir.file("limit.wav");
    peers::writeWav(path, x.samples);
    const decodeCall call = dec.decode(path, c.protocol);
    EXPECT_EQ(call.returned, c.expected) << c.name;
    EXPECT_TRUE(call.untouchedElsewhere) << c.name;
    if (c.expected == 1) {
      EXPECT_EQ(bitsOf(call.records[0].message), x.bits) << c.name;
    }
  }
}

TEST(ft8decode, filesItCannotReadReturnMinusOneAndWriteNothing) {
  const peers::tempDir dir;
  const ft8decoder dec;
  const singleSignal x = strongSlot(dir, ft8Protocol, 180000);
  const std::string data = peers::bytesOf(x.samples);
  struct badFile {
    const char* name;
    peers::wavLayout layout;
  };
  // The sample bytes stay those of a decodable signal and only the header fields differ, so the
  // header must be what causes the refusal. A rate of 12 is the one for which the geometry test
  // expects 0 bins.
  const badFile cases[] = {
      {"stereo", {.channels = 2}},
      {"8-bit", {.bitsPerSample = 8}},
      {"float", {.format = 3, .bitsPerSample = 32}},
      {"extensible", {.format = 0xFFFE, .fmtSize = 40}},
      {"fmt of 18 bytes", {.fmtSize = 18}},
      {"no bins at its rate", {.rate = 12}},
  };
  for (int protocol : {ft8Protocol, ft4Protocol}) {
    for (const badFile& c : cases) {
      const std::string path = dir.file("bad.wav");
      // FT4 gets only the first 90000 samples of two bytes each; the full 180000 would be refused
      // for their number, whatever the header says.
      peers::writeWav(path, data.substr(0, protocol == ft8Protocol ? data.size() : 90000 * 2), c.layout);
      const decodeCall call = dec.decode(path, protocol);
      EXPECT_EQ(call.returned, -1) << c.name << " " << protocol;
      EXPECT_TRUE(call.untouchedElsewhere) << c.name << " " << protocol;
    }
    const std::string good = dir.file("good.wav");
    // A well-formed file of a length both protocols accept, so that the null result pointer is the
    // only reason left for -1 below.
    peers::writeWav(good, data.substr(0, 90000 * 2));
    const std::string text = dir.file("text.wav");
    // The temporary stream is closed at the end of this statement, so the text is on disk before
    // the decoder opens it.
    std::ofstream(text) << "RIFF but not a wave file at all, just words";
    const std::string noData = dir.file("nodata.wav");
    peers::writeWav(noData, data.substr(0, 90000 * 2));
    // 36 bytes are the 12-byte RIFF header and the 24-byte fmt chunk: the file ends just where the
    // data chunk would begin.
    std::filesystem::resize_file(noData, 36);
    const std::string paths[] = {dir.file("missing.wav"), text, noData};
    for (const std::string& p : paths) {
      const decodeCall call = dec.decode(p, protocol);
      EXPECT_EQ(call.returned, -1) << p;
      EXPECT_TRUE(call.untouchedElsewhere) << p;
    }
    EXPECT_EQ(dec.decode(good.c_str(), protocol, false).returned, -1) << "null results";
    EXPECT_EQ(dec.decode(nullptr, protocol).returned, -1) << "null path";
  }
}

TEST(ft8decode, chunksOtherThanFmtAndDataAreSkippedAndOversizedDataIsClamped) {
  const peers::tempDir dir;
  const ft8decoder dec;
  const singleSignal x = strongSlot(dir, ft8Protocol, 180000);
  const std::string data = peers::bytesOf(x.samples);
  const std::string plain = dir.file("plain.wav");
  peers::writeWav(plain, data);
  // The plain file's result is the yardstick: each variant holds the same samples and so must give
  // the same record.
  const decodeCall reference = dec.decode(plain, ft8Protocol);
  ASSERT_EQ(reference.returned, 1);
  EXPECT_EQ(bitsOf(reference.records[0].message), x.bits);
  struct variant {
    const char* name;
    peers::wavLayout layout;
  };
  // The false sizes lie at the edges of 32 bits: 0xFFFFFFF0 would be -16 if read as signed, and
  // 0x7FFFFFFF is the largest signed value. Both far exceed the 360000 bytes present.
  const variant cases[] = {{"LIST chunk", {.listChunk = true}},
                           {"data size past the end", {.dataSize = 0xFFFFFFF0}},
                           {"both", {.listChunk = true, .dataSize = 0x7FFFFFFF}}};
  for (const variant& c : cases) {
    const std::string path = dir.file("variant.wav");
    peers::writeWav(path, data, c.layout);
    const decodeCall call = dec.decode(path, ft8Protocol);
    ASSERT_EQ(call.returned, 1) << c.name;
    // 22 bytes cover frequency, time, snr and message, compared exactly, and leave out the tail.
    EXPECT_EQ(std::memcmp(call.records.data(), reference.records.data(), 22), 0) << c.name;
  }
}

TEST(ft8decode, aMessageHeardTwiceIsReportedOnce) {
  const peers::tempDir dir;
  const ft8decoder dec;
  const std::vector<sentSignal> sent = {
      {"CQ K1ABC FN42", peers::ft8code("CQ K1ABC FN42").message, 800.0, 0.5},
      {"CQ K1ABC FN42", peers::ft8code("CQ K1ABC FN42").message, 1600.0, 1.1},
      {"K1ABC W9XYZ EN37", peers::ft8code("K1ABC W9XYZ EN37").message, 2400.0, 0.7}};
  const std::string path = dir.file("twice.wav");
  peers::writeWav(path, slot(waveforms(dir, ft8Setup, sent), -12.0, 180000));
  const decodeCall call = dec.decode(path, ft8Protocol);
  // Has to stop the test on failure, since the next lines index both records.
  ASSERT_EQ(call.returned, 2);
  EXPECT_NE(bitsOf(call.records[0].message), bitsOf(call.records[1].message));
  // Only foreign is checked: both copies have the same bits, so compare measures against the one
  // at 800 Hz, and a report of the one at 1600 Hz would count as misplaced.
  EXPECT_EQ(compare(ft8Setup, sent, call.records).foreign, 0);
  EXPECT_TRUE(call.untouchedElsewhere);
}

TEST(ft8decode, noMoreThanFiftyRecords) {
  const peers::tempDir dir;
  const ft8decoder dec;
  std::vector<sentSignal> sent;
  for (int i = 0; i < 56; ++i) {
    // The digit is i % 10 and the last letter i / 10, so the 56 calls all differ: K0ABA for i = 0,
    // K5ABF for i = 55.
    const std::string text = std::string("CQ K") + char('0' + i % 10) + "AB" + char('A' + i / 10) + " FN42";
    // 100 Hz steps put the last signal at 5700 Hz, still below the 6000 Hz half rate.
    sent.push_back({text, peers::ft8code(text).message, 200.0 + 100.0 * i, 0.5 + 0.02 * (i % 7)});
  }
  const std::string path = dir.file("crowded.wav");
  const auto w = waveforms(dir, ft8Setup, sent);
  peers::writeWav(path, peers::mix(w, std::vector<double>(w.size(), 500.0), 0.0, 1, 180000));
  const decodeCall call = dec.decode(path, ft8Protocol);
  // Six of the 56 messages must be left out, and the buffer still has room for ten more records,
  // so writing past 50 would show in untouchedElsewhere.
  EXPECT_EQ(call.returned, 50);
  EXPECT_TRUE(call.untouchedElsewhere);
  const comparison c = compare(ft8Setup, sent, call.records);
  EXPECT_EQ(c.decoded, 50);
  EXPECT_EQ(c.foreign + c.misplaced, 0);
}

TEST(ft8decode, repeatedAndConcurrentCallsGiveTheSameRecords) {
  const peers::tempDir dir;
  const ft8decoder dec;
  const std::string ft8Path = dir.file("ft8.wav");
  const std::string ft4Path = dir.file("ft4.wav");
  peers::writeWav(ft8Path, slot(waveforms(dir, ft8Setup, ft8Messages()), -16.0, 180000));
  peers::writeWav(ft4Path, slot(waveforms(dir, ft4Setup, ft4Messages()), -12.0, 90000));
  const decodeCall ft8Reference = dec.decode(ft8Path, ft8Protocol);
  const decodeCall ft4Reference = dec.decode(ft4Path, ft4Protocol);
  ASSERT_GT(ft8Reference.returned, 0);
  ASSERT_GT(ft4Reference.returned, 0);
  // Compares whole records, canary tails included. The counts are compared first, so memcmp only
  // runs when both vectors have the same length.
  auto same = [](const decodeCall& a, const decodeCall& b) {
    return a.returned == b.returned &&
           std::memcmp(a.records.data(), b.records.data(), a.records.size() * sizeof(record)) == 0;
  };
  // Repeats in a single thread first, so that state left over from an earlier call shows up apart
  // from trouble between threads.
  EXPECT_TRUE(same(dec.decode(ft8Path, ft8Protocol), ft8Reference));
  EXPECT_TRUE(same(dec.decode(ft4Path, ft4Protocol), ft4Reference));

  constexpr int threads = 6;
  constexpr int callsEach = 3;
  // Holds every thread until all six have arrived, so that their calls overlap instead of running
  // one after another.
  std::latch start(threads);
  // One int per thread, each written by its own thread only. A vector<bool> would pack the flags
  // into shared words and make those writes a data race.
  std::vector<int> agreed(threads, 0);
  std::vector<std::thread> pool;
  for (int t = 0; t < threads; ++t)
    pool.emplace_back([&, t] {
      // Even threads decode the FT8 file and odd ones the FT4 file, so both protocols run at the
      // same time.
      const bool ft8 = t % 2 == 0;
      start.arrive_and_wait();
      for (int i = 0; i < callsEach; ++i)
        agreed[t] += same(dec.decode(ft8 ? ft8Path : ft4Path, ft8 ? ft8Protocol : ft4Protocol),
                          ft8 ? ft8Reference : ft4Reference);
    });
  // The counts may be read only after every join, and the threads hold references to locals of
  // this test.
  for (auto& t : pool) t.join();
  for (int t = 0; t < threads; ++t) EXPECT_EQ(agreed[t], callsEach) << "thread " << t;
}

}  // namespace
