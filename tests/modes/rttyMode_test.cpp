// RTTY through its exports on a channel of the test radio: the transmitted frames against the
// ITA2 start-stop timing, minimodem reading our transmission and sending to our receiver (clean,
// in noise, off frequency), our own round trip, idle and noise, the debug trace, and input that is
// not a number.
#include "modes/rtty/RTTYModDemod.h"

#include <gtest/gtest.h>

#include <limits>
#include <regex>

#include "keyboardKit.h"

extern "C" {
void* RTTYModDemod_create();
void RTTYModDemod_release(void*);
void RTTYModDemod_QueueText(void*, const char*, int32_t);
void RTTYModDemod_bindsentChars(void*, void (*)(const char*));
void RTTYModDemod_bindnewChars(void*, void (*)(const char*));
void RTTYModDemod_bindnewDebug(void*, void (*)(void*, double, double, int32_t));
void modDemod_setrxFreq(void*, int32_t);
}

namespace {

using namespace vc::test;

struct rtty : keyboardRig<vc::RTTYModDemod> {
  rtty() : keyboardRig(RTTYModDemod_create(), RTTYModDemod_release) {
    RTTYModDemod_bindsentChars(handle, sentEvents::onText);
  }
  void queue(const std::string& text, int32_t n) {
    RTTYModDemod_QueueText(handle, text.c_str(), n);
    settle();
  }
};

constexpr std::size_t bit = 1056, stopBit = 1584, frame = 7920;

// One start-stop frame of a five-bit code as the tone of each sample: start (space), the code's
// bits least significant first, 1.5 stop bits (mark). Written from the ITA2 framing.
std::vector<bool> frameOf(int code) {
  std::vector<bool> marks(bit, false);
  for (int b = 0; b < 5; ++b) marks.insert(marks.end(), bit, ((code >> b) & 1) != 0);
  marks.insert(marks.end(), stopBit, true);
  return marks;
}

// The tone of each transmitted sample from its phase step: mark (2170 Hz) above 2085 Hz.
std::vector<bool> tonesOf(const cvec& tx) {
  std::vector<bool> marks(tx.size(), false);
  for (std::size_t i = 1; i < tx.size(); ++i) {
    const double hz = std::arg(std::complex<double>(tx[i]) * std::conj(std::complex<double>(tx[i - 1]))) * 48000 /
                      (2 * M_PI);
    marks[i] = hz > 2085;
  }
  return marks;
}

TEST(rttyMode, sendsStartStopFramesWithTheShiftsItInsertsItself) {
  // ITA2: a 3, FIGS 27, "1" 23 in figures, no code 0, space 4, LTRS 31. A receiver returns to
  // letters on a space, so a figure after one gets its FIGS again.
  rtty m;
  m.queue("a1$1 a 1", 0);
  const cvec tx = m.transmit(12 * frame);
  std::vector<bool> want;
  for (int code : {3, 27, 23, 0, 23, 4, 3, 4, 27, 23, 31, 31}) {
    const auto f = frameOf(code);
    want.insert(want.end(), f.begin(), f.end());
  }
  const auto got = tonesOf(tx);
  for (std::size_t i = 1; i < want.size(); ++i) ASSERT_EQ(got[i], want[i]) << "sample " << i << " frame " << i / frame;
  for (const auto& s : tx) ASSERT_NEAR(std::abs(s), 0.95f, 1e-4f);
  EXPECT_EQ(sentEvents::take(), "a1$1 a 1");
}

TEST(rttyMode, theTildeIsReportedClearsPttAndGoesAsLetters) {
  rtty m;
  m.setPtt(true);
  pttEvents::take();
  m.queue("E~", 0);
  const cvec tx = m.transmit(3 * frame);
  m.rig->settle();
  EXPECT_EQ(sentEvents::take(), "E~");
  EXPECT_EQ(pttEvents::take(), std::vector<bool>{false});
  const auto got = tonesOf(tx);
  const auto ltrs = frameOf(31);
  for (std::size_t i = 0; i < frame; ++i) ASSERT_EQ(got[frame + i], ltrs[i]) << i;
}

// Our transmission's real part as a 16-bit WAV file, read by minimodem.
std::string peerReads(rtty& m, const std::string& text, const tempDir& dir) {
  cvec tx = m.transmit(48000);
  m.queue(text, 0);
  const cvec body = m.transmit((text.size() + 12) * frame);
  tx.insert(tx.end(), body.begin(), body.end());
  fvec real;
  for (const auto& s : tx) real.push_back(0.5f * s.real());
  writeWav48k(dir.file("tx.wav"), real);
  return run("minimodem --rx rtty -M 2170 -S 2000 -q -f tx.wav", dir.path());
}

const std::string sample = "CQ CQ DE VESTA 73\nRST 599 5NN, QTH 1234567890? YES.\nTHE QUICK BROWN FOX (42)\n";

TEST(rttyMode, minimodemReadsOurLettersFiguresSpacesAndLineFeeds) {
  rtty m;
  tempDir dir;
  const std::string got = peerReads(m, lowered(sample), dir);
  EXPECT_EQ(got, sample);
}

// minimodem's transmission at the given tones, as 48 kHz samples.
// A lead-in of letters and a space lets the receiver find the character timing and the shift.
fvec peerSends(const std::string& text, int mark, int space, const tempDir& dir) {
  std::ofstream(dir.file("text.txt")) << "RYRYRYRY " << text;
  run("minimodem --tx rtty -M " + std::to_string(mark) + " -S " + std::to_string(space) +
          " -R 48000 -f in.wav < text.txt",
      dir.path());
  return readSound48k(dir, dir.file("in.wav"));
}

// The decoded characters alone: the receiver also prints the six scores of a timing jump and
// "#" with the jump's size (a character's digit right after it may be taken with it).
std::string withoutDiagnostics(const std::string& printed) {
  static const std::regex jump("(-?[0-9.e+-]+ ){5}-?[0-9.e+-]+   |#[0-9]{1,2}");
  return std::regex_replace(printed, jump, "");
}

std::string ourReceiverPrints(const fvec& audio) {
  rtty m;
  modDemod_setrxFreq(m.handle, 2000);
  m.settle();
  cvec iq;
  for (float s : audio) iq.emplace_back(s, 0.0f);
  iq.resize(iq.size() + 48000, complexFloat(0.0f, 0.0f));
  stdoutCapture out;
  m.receive(iq);
  const std::string printed = out.stop();
  // The lead-in and the silence after the text decode as blanks, which print nothing.
  EXPECT_EQ(printed.find('\0'), std::string::npos);
  return printed;
}

TEST(rttyMode, printsWhatMinimodemSends) {
  tempDir dir;
  const std::string printed = ourReceiverPrints(peerSends(sample, 2170, 2000, dir));
  EXPECT_NE(printed.find(sample), std::string::npos) << printed;
}

TEST(rttyMode, printsWhatMinimodemSendsInNoiseAndTenHertzOff) {
  tempDir dir;
  struct trial {
    int mark, space;
    double snrDb;
    double maxErrorRate;
  };
  // SNR: the signal's power over the noise's in 3 kHz.
  const std::vector<trial> trials = {
      {2180, 2010, 20, 0.0}, {2160, 1990, 20, 0.0}, {2170, 2000, 10, 0.0}, {2170, 2000, 6, 0.02},
      {2180, 2010, 6, 0.02}, {2170, 2000, 3, 0.10}, {2170, 2000, 0, 1.0},
  };
  for (const auto& t : trials) {
    const fvec clean = peerSends(sample, t.mark, t.space, dir);
    double power = 0;
    for (float s : clean) power += s * s;
    // The tones fill the file but for its lead-in and tail.
    power /= static_cast<double>(clean.size());
    const std::string printed = ourReceiverPrints(withNoise(clean, power, t.snrDb, 3000, 11));
    const std::string text = withoutDiagnostics(printed);
    const double rate = static_cast<double>(editsWithin(sample, text)) / sample.size();
    std::printf("rtty minimodem->ours mark %d space %d snr %.0f dB: error rate %.3f\n", t.mark, t.space, t.snrDb, rate);
    EXPECT_LE(rate, t.maxErrorRate) << t.mark << " " << t.snrDb << " dB: " << text;
  }
}

TEST(rttyMode, ourReceiverPrintsOurTransmission) {
  rtty tx;
  tx.queue(lowered(sample), 0);
  const cvec sent = tx.transmit((sample.size() + 12) * frame);
  rtty m;
  modDemod_setrxFreq(m.handle, 2000);
  m.settle();
  stdoutCapture out;
  m.receive(sent);
  const std::string printed = out.stop();
  EXPECT_NE(printed.find(sample), std::string::npos) << printed;
}

// Idle and noise decode to the blank (code 0) again and again; a front end or a pipe reading the
// receiver's text must get text, not NUL bytes, while every other decision still prints.
TEST(rttyMode, idleAndNoiseThroughTheChannelPrintNoNulByte) {
  rtty idleSender;
  const cvec idle = idleSender.transmit(10 * 48000);
  struct input {
    const char* what;
    cvec iq;
    bool printsText;
  };
  const std::vector<input> inputs = {
      {"silence", cvec(10 * 48000), false},
      {"noise", toneIQ(10 * 48000, 0.0, 0.0, 48000, 0.01), true},
      {"our idle signal, letters shifts only", idle, false},
  };
  rtty m;
  modDemod_setrxFreq(m.handle, 2000);
  RTTYModDemod_bindnewChars(m.handle, decodedEvents::onText);
  m.settle();
  for (const auto& in : inputs) {
    stdoutCapture out;
    m.rig->feed(in.iq);
    const std::string printed = out.stop();
    EXPECT_EQ(printed.find('\0'), std::string::npos) << in.what;
    if (in.printsText) {
      EXPECT_FALSE(withoutDiagnostics(printed).empty()) << in.what << ": " << printed;
    }
  }
  EXPECT_EQ(decodedEvents::take(), "");
}

std::vector<std::vector<float>>& traces() {
  static std::vector<std::vector<float>> t;
  return t;
}
void onTrace(void* header, double a, double b, int32_t c) {
  const auto h = static_cast<vc::arrayHandle*>(header);
  const auto samples = vc::buffFromHandle<float>(*h);
  EXPECT_EQ(a, 0.0);
  EXPECT_EQ(b, 0.0);
  EXPECT_EQ(c, 0);
  traces().emplace_back(samples.begin(), samples.end());
  vc::deleteBuff(h);
}

TEST(rttyMode, handsTheFirstDebugTraceOverAfter262144SamplesAndNoneWhileUnbound) {
  rtty m;
  stdoutCapture quiet;
  m.receive(cvec(262144, complexFloat(0.1f, 0.0f)));
  getUpdates();
  RTTYModDemod_bindnewDebug(m.handle, onTrace);
  traces().clear();
  m.receive(cvec(262144 - 512, complexFloat(0.1f, 0.0f)));
  getUpdates();
  EXPECT_TRUE(traces().empty());
  m.receive(cvec(512, complexFloat(0.1f, 0.0f)));
  getUpdates();
  ASSERT_EQ(traces().size(), 1u);
  EXPECT_EQ(traces()[0].size(), 1024u);
}

TEST(rttyMode, samplesThatAreNotNumbersLeaveNoLastingFault) {
  tempDir dir;
  fvec audio(48000, std::numeric_limits<float>::quiet_NaN());
  audio.insert(audio.end(), 4800, std::numeric_limits<float>::infinity());
  audio.insert(audio.end(), 48000, 0.0f);
  const fvec clean = peerSends(sample, 2170, 2000, dir);
  audio.insert(audio.end(), clean.begin(), clean.end());
  const std::string printed = ourReceiverPrints(audio);
  EXPECT_NE(printed.find(sample), std::string::npos) << printed;
}

TEST(rttyMode, newCharsIsNeverRaised) {
  rtty m;
  RTTYModDemod_bindnewChars(m.handle, decodedEvents::onText);
  tempDir dir;
  cvec iq;
  for (float s : peerSends("RYRY", 2170, 2000, dir)) iq.emplace_back(s, 0.0f);
  stdoutCapture out;
  m.receive(iq);
  out.stop();
  EXPECT_EQ(decodedEvents::take(), "");
}

}  // namespace
