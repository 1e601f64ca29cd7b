// CW through its exports on a channel of the test radio: element and gap lengths at the keyer's
// speed, the hang time and the radio's own PTT, bare key levels, the hand key's edges and ptt,
// multimon-ng reading our keying, our decoder reading a keyer of the test's own written from
// International Morse timing, our own round trip, and input that is not a number.
#include "modes/cw/cwModDemod.h"

#include <gtest/gtest.h>

#include <limits>
#include <map>

#include "chain/fftFilter.h"
#include "chain/filterDesign.h"
#include "keyboardKit.h"

extern "C" {
void* cwModDemod_create();
void cwModDemod_release(void*);
void cwModDemod_QueueText(void*, const char*, int32_t);
void cwModDemod_KeyDown(void*, int64_t);
void cwModDemod_KeyUp(void*, int64_t);
void cwModDemod_setwpm(void*, double);
void cwModDemod_setswHangTime(void*, int32_t);
void cwModDemod_setfreq(void*, double);
void cwModDemod_bindsentChars(void*, void (*)(const char*));
void cwModDemod_bindnewChars(void*, void (*)(const char*));
void cwModDemod_bindrxwpm(void*, void (*)(double));
void cwModDemod_bindwpm(void*, void (*)(double));
}

namespace {

using namespace vc::test;

std::vector<double>& rxwpmSeen() {
  static std::vector<double> v;
  return v;
}
void onRxwpm(double w) { rxwpmSeen().push_back(w); }

struct cw : keyboardRig<vc::cwModDemod> {
  explicit cw(double wpm = 20) : keyboardRig(cwModDemod_create(), cwModDemod_release) {
    cwModDemod_bindsentChars(handle, sentEvents::onText);
    cwModDemod_bindnewChars(handle, decodedEvents::onText);
    cwModDemod_setwpm(handle, wpm);
    settle();
  }
  void queue(const std::string& text) {
    cwModDemod_QueueText(handle, text.c_str(), 0);
    settle();
  }
  // The channel's own block length for this mode.
  cvec send(std::size_t n) { return transmit(n, 126); }
};

// The runs of carrier (true) and silence as (state, length) pairs.
std::vector<std::pair<bool, std::size_t>> runsOf(const cvec& tx) {
  std::vector<std::pair<bool, std::size_t>> runs;
  for (const auto& s : tx) {
    const bool on = s.real() != 0.0f;
    if (runs.empty() || runs.back().first != on)
      runs.emplace_back(on, 1);
    else
      ++runs.back().second;
  }
  return runs;
}

TEST(cwMode, keysElementsAndGapsAtTheDotLengthOfTheSpeed) {
  // A dot is 1.2 s / wpm; each element starts at zero level, so its carrier is one sample shorter.
  struct keyed {
    const char* text;
    double wpm;
    std::vector<std::pair<bool, std::size_t>> runs;
  };
  const std::vector<keyed> cases = {
      {"e", 20, {{false, 1}, {true, 2879}, {false, 1}}},
      {"a", 20, {{false, 1}, {true, 2879}, {false, 2881}, {true, 8639}, {false, 1}}},
      {"ee", 40, {{false, 1}, {true, 1439}, {false, 3 * 1440 + 1}, {true, 1439}, {false, 1}}},
      {"e e", 20, {{false, 1}, {true, 2879}, {false, 10 * 2880 + 1}, {true, 2879}, {false, 1}}},
      // Outside the table: one dot of silence.
      {"e/e", 20, {{false, 1}, {true, 2879}, {false, 4 * 2880 + 1}, {true, 2879}, {false, 1}}},
      // Typed "@" is idle: nothing sent, but the hang time runs.
      {"e@e", 20, {{false, 1}, {true, 2879}, {false, 3 * 2880 + 6 + 1}, {true, 2879}, {false, 1}}},
  };
  for (const auto& c : cases) {
    cw m(c.wpm);
    m.setPtt(true);
    m.queue(c.text);
    auto runs = runsOf(m.send(60 * 2880 / static_cast<std::size_t>(c.wpm / 20 * 4)));
    ASSERT_GE(runs.size(), c.runs.size()) << c.text;
    runs.resize(c.runs.size());
    runs.back().second = 1;
    EXPECT_EQ(runs, c.runs) << c.text;
    EXPECT_EQ(sentEvents::take(), c.text);
  }
}

TEST(cwMode, keysEveryLetterDigitAndSignOfItsTable) {
  // Each key's elements: the letters in both cases, the digits and the punctuation from the code
  // chart, then the signs the mode puts on keys of its own (the prosigns AS, AR, SK, KN, SN and
  // BK on '<', '>', '%', '+', '}' and '#'); '~' keys "a" twice.
  auto [text, want] = chartKeys({{'.', ".-.-.-"}, {',', "--..--"}, {'?', "..--.."}, {'=', "-...-"}, {'!', "-.-.--"},
                                 {'<', ".-..."}, {'>', ".-.-."}, {'%', "...-.-"}, {'+', "-.--."}, {'&', "..-.-"},
                                 {'{', "....--"}, {'}', "...-."}, {'#', "-...-.-"}});
  text += '~';
  want.push_back(".-");
  want.push_back(".-");

  // At 60 wpm a dot is 960 samples.
  cw m(60);
  m.setPtt(true);
  m.queue(text);
  EXPECT_EQ(lettersOf(runsOf(m.send(960 * 16 * text.size())), 960), want);
  EXPECT_EQ(sentEvents::take(), text);
}

TEST(cwMode, theHangTimeClearsPttOnceAndTheRadiosOwnPttHoldsIt) {
  for (const bool radioPtt : {false, true}) {
    cw m;
    Radio_setRadioPtt(m.radioHandle, radioPtt);
    m.rig->settle();
    m.setPtt(true);
    pttEvents::take();
    m.queue("e");
    // "e" with its letter gap is 4 x 2880 samples; then idle steps of 6 count towards 200 ms,
    // passed at the step of idle sample 9642.
    const std::size_t limit = 4 * 2880 + 9642;
    std::size_t clearedAt = 0;
    for (std::size_t block = 0; block < 400; ++block) {
      const cvec tx = m.send(126);
      for (const auto& s : tx) ASSERT_EQ(s.imag(), 0.0f);
      if (!pttEvents::take().empty() && !clearedAt) clearedAt = block;
    }
    if (radioPtt)
      EXPECT_EQ(clearedAt, 0u);
    else
      EXPECT_EQ(clearedAt, limit / 126);
  }
}

TEST(cwMode, theRadiosInternalKeyerGetsBareKeyLevels) {
  cw m;
  Radio_setcwInternal(m.radioHandle, true);
  m.rig->settle();
  m.setPtt(true);
  m.queue("paris");
  std::map<float, int> levels;
  for (const auto& s : m.send(20 * 2880)) ++levels[s.real()];
  ASSERT_EQ(levels.size(), 2u);
  EXPECT_EQ(levels.begin()->first, 0.0f);
  EXPECT_EQ(levels.rbegin()->first, 1.0f);
}

TEST(cwMode, theHandKeyRampsAndKeysPttOnlyWhenItIsOff) {
  cw m;
  cwModDemod_KeyDown(m.handle, 0);
  m.settle();
  m.rig->settle();
  EXPECT_EQ(pttEvents::take(), std::vector<bool>{true});
  const cvec up = m.send(512);
  for (int i = 0; i < 256; ++i)
    ASSERT_NEAR(up[i].real(), 0.99 * (0.5 + 0.5 * std::cos((255 - i) * M_PI / 256)), 1e-6) << i;
  for (int i = 256; i < 512; ++i) ASSERT_FLOAT_EQ(up[i].real(), 0.99f);
  // Burst of presses while keyed: no ptt callback.
  for (int i = 0; i < 50; ++i) cwModDemod_KeyDown(m.handle, i);
  cwModDemod_KeyUp(m.handle, 0);
  m.settle();
  m.rig->settle();
  EXPECT_TRUE(pttEvents::take().empty());
  const cvec down = m.send(512);
  for (int i = 0; i < 256; ++i)
    ASSERT_NEAR(down[i].real(), 0.99 - 0.99 * (0.5 + 0.5 * std::cos((255 - i) * M_PI / 256)), 1e-6) << i;
  // The hang time counts from the end of the edge.
  std::size_t blocks = 0;
  while (pttEvents::take().empty() && blocks < 200) {
    m.send(126);
    ++blocks;
  }
  EXPECT_EQ(pttEvents::take(), std::vector<bool>{});
  EXPECT_NEAR(blocks * 126, 9648, 256);
  // KeyUp without KeyDown changes nothing.
  cwModDemod_KeyUp(m.handle, 0);
  m.settle();
  m.rig->settle();
  EXPECT_TRUE(pttEvents::take().empty());
}

TEST(cwMode, lineFeedCarriageReturnAndBackquoteEndTheTransmissionAsAWordSpace) {
  for (const char* text : {"e\n", "e\r", "e`"}) {
    cw m;
    m.setPtt(true);
    pttEvents::take();
    m.queue(text);
    const auto runs = runsOf(m.send(4 * 2880 + 1000));
    m.rig->settle();
    EXPECT_EQ(pttEvents::take(), std::vector<bool>{false}) << int(text[1]);
    EXPECT_EQ(sentEvents::take(), text);
    ASSERT_EQ(runs.size(), 3u);
  }
}

TEST(cwMode, refusesSpeedsPitchesAndHangTimesItCannotUse) {
  cw m;
  std::vector<double> seen;
  cwModDemod_setwpm(m.handle, 0.0);
  cwModDemod_setwpm(m.handle, std::numeric_limits<double>::quiet_NaN());
  cwModDemod_setwpm(m.handle, 1000.0);
  cwModDemod_setfreq(m.handle, std::numeric_limits<double>::infinity());
  cwModDemod_setswHangTime(m.handle, -5);
  m.settle();
  EXPECT_EQ(m.mode->wpm.get(), 20.0);
  EXPECT_EQ(m.mode->freq.get(), 650.0);
  EXPECT_EQ(m.mode->swHangTime.get(), 200);
  EXPECT_TRUE(logged("cwModDemod wpm 0 refused"));
  EXPECT_TRUE(logged("cwModDemod swHangTime -5 refused"));
  m.setPtt(true);
  m.queue("e");
  const auto runs = runsOf(m.send(3 * 2880));
  EXPECT_EQ(runs.at(1).second, 2879u);
}

// ---- Receive ----

// A keyer of the test's own: the envelope (0 or 1 per sample) of text at wpm, dot 1.2 s / wpm,
// dash 3, element gap 1, letter gap 3, word gap 7, each element stretched by up to +-jitter.
std::vector<float> keyedEnvelope(const std::string& text, double wpm, double jitter, unsigned seed) {
  std::mt19937 gen(seed);
  std::uniform_real_distribution<double> stretch(1.0 - jitter, 1.0 + jitter);
  const double dot = 1.2 / wpm * 48000;
  std::vector<float> env(48000 / 2, 0.0f);
  auto put = [&](double dots, float level) { env.insert(env.end(), static_cast<std::size_t>(dots * dot * stretch(gen)), level); };
  for (std::size_t i = 0; i < text.size(); ++i) {
    if (text[i] == ' ') {
      put(4, 0.0f);  // with the letter gap before it, seven
      continue;
    }
    const std::string& code = morseChart().at(text[i]);
    for (std::size_t k = 0; k < code.size(); ++k) {
      put(code[k] == '.' ? 1 : 3, 1.0f);
      put(k + 1 < code.size() ? 1 : 3, 0.0f);
    }
  }
  env.insert(env.end(), 48000, 0.0f);
  return env;
}

// The envelope on a carrier 40 Hz off the channel's centre, with complex noise whose power in
// 500 Hz is snrDb below the carrier's, through a 500 Hz channel filter. The decoder keys on single
// envelope samples and its peak follower decays in 0.67 s whatever the speed: in a 12 wpm word gap
// (0.7 s) the threshold sinks until noise keys a dot onto the next letter ("de" reads "le") up to
// about 18 dB; at 12 dB noise also splits marks at every speed. 20 dB holds at 12 to 35 wpm.
cvec keyedSignal(const std::vector<float>& env, double snrDb, unsigned seed) {
  std::mt19937 gen(seed);
  const double noisePower = std::pow(10.0, -snrDb / 10.0) * 48000.0 / 500.0;
  std::normal_distribution<double> noise(0.0, std::sqrt(noisePower / 2));
  vc::fftFilter filter(vc::designBandPass(-250, 250, 48000, 1536, 1536));
  cvec out;
  std::size_t fill = 0;
  for (std::size_t i = 0; i < env.size(); ++i) {
    const double ph = 2 * M_PI * 40 * static_cast<double>(i) / 48000;
    filter.inputBlock[fill++] = complexFloat(static_cast<float>(env[i] * std::cos(ph) + noise(gen)),
                                             static_cast<float>(env[i] * std::sin(ph) + noise(gen)));
    if (fill == 512) {
      filter.process();
      out.insert(out.end(), filter.outputBlock.data, filter.outputBlock.data + 512);
      fill = 0;
    }
  }
  return out;
}

TEST(cwMode, decodesAnIndependentKeyerAndEstimatesItsSpeed) {
  const std::string leadIn = "vvv vvv vvv vvv vvv vvv vvv vvv vvv vvv vvv vvv vvv ";
  const std::string text = "cq cq de dl1abc dl1abc k 599 tu 73 paris";
  for (const double wpm : {12.0, 15.0, 20.0, 25.0, 30.0, 35.0}) {
    cw m;
    cwModDemod_bindrxwpm(m.handle, onRxwpm);
    rxwpmSeen().clear();
    m.receive(keyedSignal(keyedEnvelope(leadIn + text, wpm, 0.10, static_cast<unsigned>(wpm)), 20, 3));
    const std::string decoded = decodedEvents::take();
    const auto at = decoded.rfind("vvv ");
    const std::string tail = at == std::string::npos ? decoded : decoded.substr(at + 4);
    std::printf("cw keyer %.0f wpm -> ours: \"%s\" rxwpm %.1f\n", wpm, tail.c_str(), rxwpmSeen().empty() ? 0.0 : rxwpmSeen().back());
    EXPECT_EQ(tail.substr(0, text.size()), text) << wpm << " wpm: " << decoded;
    ASSERT_FALSE(rxwpmSeen().empty());
    EXPECT_NEAR(rxwpmSeen().back(), wpm, 0.10 * wpm);
  }
}

TEST(cwMode, startsAt45WpmAndDecodesAShortMarkThenAWordBlank) {
  cw m;
  cwModDemod_bindrxwpm(m.handle, onRxwpm);
  rxwpmSeen().clear();
  m.receive(cvec(512, complexFloat(0.0f, 0.0f)));
  getUpdates();
  ASSERT_EQ(rxwpmSeen(), std::vector<double>{45.0});
  // At the starting dot of 40 steps: a 40-step mark, then silence past five dots. The four-element
  // code . . - - has no letter and suppresses the word blank after it.
  std::vector<float> env(32 * 200, 0.0f);
  env.insert(env.end(), 32 * 40, 1.0f);
  env.insert(env.end(), 32 * 400, 0.0f);
  for (const int dots : {1, 1, 3, 3}) {
    env.insert(env.end(), static_cast<std::size_t>(32 * 40 * dots), 1.0f);
    env.insert(env.end(), 32 * 40, 0.0f);
  }
  env.insert(env.end(), 32 * 400, 0.0f);
  cvec iq;
  for (float e : env) iq.emplace_back(e, 0.0f);
  m.receive(iq);
  EXPECT_EQ(decodedEvents::take(), "e ");
}

TEST(cwMode, ourOwnKeyingComesBackThroughOurDecoder) {
  const std::string text = "cq test de vesta 73";
  cw tx(25);
  tx.setPtt(true);
  tx.queue("vvv vvv vvv vvv vvv vvv vvv vvv vvv vvv vvv vvv vvv vvv " + text + " ");
  const cvec sent = tx.send(static_cast<std::size_t>(70 * 48000));
  cw rx;
  rx.receive(sent);
  const std::string decoded = decodedEvents::take();
  const auto at = decoded.rfind("vvv ");
  ASSERT_NE(at, std::string::npos) << decoded;
  EXPECT_EQ(decoded.substr(at + 4, text.size()), text) << decoded;
}

TEST(cwMode, multimonReadsOurKeyingAt12To25Wpm) {
  const std::string text = "cq cq de dl1abc k";
  for (const double wpm : {12.0, 15.0, 20.0, 25.0}) {
    cw m(wpm);
    m.setPtt(true);
    m.queue(text);
    const cvec baseband = m.send(static_cast<std::size_t>((text.size() * 12 + 20) * 1.2 / wpm * 48000));
    fvec audio(48000 / 2, 0.0f);
    for (std::size_t i = 0; i < baseband.size(); ++i)
      audio.push_back(0.5f * baseband[i].real() * static_cast<float>(std::cos(2 * M_PI * 650 * static_cast<double>(i) / 48000)));
    audio.insert(audio.end(), 48000, 0.0f);
    tempDir dir;
    writeWav48k(dir.file("cw.wav"), audio);
    const int dotMs = static_cast<int>(std::lround(1200 / wpm));
    run("sox cw.wav -t raw -r 22050 -e signed -b 16 -c 1 cw.raw", dir.path());
    const std::string out = run("multimon-ng -q -t raw -a MORSE_CW -d " + std::to_string(dotMs) + " -g " +
                                    std::to_string(dotMs) + " cw.raw",
                                dir.path());
    std::string letters;
    for (char c : out)
      if (std::isalnum(static_cast<unsigned char>(c)) || c == ' ') letters += static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    std::printf("cw ours %.0f wpm -> multimon-ng: \"%s\"\n", wpm, out.c_str());
    EXPECT_NE(letters.find(text), std::string::npos) << wpm << " wpm: " << out;
  }
}

TEST(cwMode, samplesThatAreNotNumbersLeaveNoLastingFault) {
  cw m;
  cvec iq(48000, complexFloat(std::numeric_limits<float>::quiet_NaN(), 0.0f));
  iq.insert(iq.end(), 4800, complexFloat(std::numeric_limits<float>::infinity(), 1.0f));
  const std::string leadIn = "vvv vvv vvv vvv vvv vvv vvv vvv vvv vvv vvv vvv vvv ";
  const cvec clean = keyedSignal(keyedEnvelope(leadIn + "paris", 20, 0.0, 1), 30, 1);
  iq.insert(iq.end(), clean.begin(), clean.end());
  const fvec audio = m.receive(iq);
  for (float a : audio) ASSERT_TRUE(std::isfinite(a));
  const std::string decoded = decodedEvents::take();
  EXPECT_NE(decoded.find("vvv paris"), std::string::npos) << decoded;
}

// Through the channel's own transmit path: the radio's ticks ask for blocks while the front end
// detaches the mode, attaches it again and finally releases it.
TEST(cwMode, survivesBeingDetachedAndReleasedWhileTransmitting) {
  cw m;
  m.setPtt(true);
  m.queue("test test test");
  m.rig->radio->tickTransmitter(40, m.rig->channel);
  void* other = cwModDemod_create();
  cwModDemod_QueueText(other, "eeee", 0);
  vtrx_setModulation(m.rig->h, other);
  m.rig->radio->tickTransmitter(40, m.rig->channel);
  // The front end lets go of the attached mode; the channel still holds it.
  cwModDemod_release(other);
  m.rig->radio->tickTransmitter(40, m.rig->channel);
  vtrx_setModulation(m.rig->h, m.handle);
  cwModDemod_KeyDown(m.handle, 0);
  m.rig->radio->tickTransmitter(40, m.rig->channel);
  m.rig->settle();
  std::size_t blocks = 0;
  m.rig->radio->onExecutor([&] { blocks = m.rig->radio->transmitted.size(); });
  EXPECT_GT(blocks, 0u);
  EXPECT_FALSE(sentEvents::take().empty());
}

}  // namespace
