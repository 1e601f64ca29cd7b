// fldigi as the real peer of the PSK31 family, both ways: fldigi decodes our BPSK and QPSK at
// the three rates to exactly the queued text, also when it goes out through the channel's keyed
// path and ends in the channel's carrier tail, and our primary detector reads fldigi's
// transmissions; fldigi reads every printable character we send (the varicode checked against
// an independent modem); and fldigi's character error rates beside ours on the same noisy files.
// Each group runs its own fldigi, so the groups run side by side.
#include <gtest/gtest.h>

#include <algorithm>
#include <random>

#include "fldigiPeer.h"
#include "pskRig.h"

namespace {

using namespace vc::test;

constexpr double pi = 3.14159265358979323846;

std::string modeName(int32_t mode) { return fldigiPeer::modemName(mode); }

// Our transmission of each text, fldigi's decoding of each, compared exactly.
void fldigiReadsUs(const std::vector<std::pair<int32_t, std::string>>& cases) {
  fldigiPeer peer;
  std::vector<std::size_t> jobs;
  for (const auto& [mode, text] : cases) {
    // The transmission ends as ours do, '~' closing it with carrier, and the carrier fades out
    // over a quarter of a second rather than stopping mid-symbol, which a receiver may read as
    // one last bit.
    fvec audio = transmission(mode, 1500, text + "~", 48000);
    const std::size_t fade = 12000;
    for (std::size_t i = 0; i < audio.size(); ++i) {
      const std::size_t left = audio.size() - i;
      const double gain = left >= fade ? 1.0 : 0.5 - 0.5 * std::cos(pi * static_cast<double>(left) / fade);
      audio[i] = static_cast<float>(audio[i] * 0.5 * gain);
    }
    jobs.push_back(peer.decode(mode, 1500, audio));
  }
  ASSERT_TRUE(peer.run()) << peer.log();
  for (std::size_t i = 0; i < cases.size(); ++i) {
    // fldigi at times prints one blank as a signal leaves it (seen at 125 Bd, after idle and
    // after carrier alike); blanks after the text are not the text.
    std::string got = peer.decoded(jobs[i]);
    while (!got.empty() && got.back() == ' ') got.pop_back();
    EXPECT_EQ(got, cases[i].second) << modeName(cases[i].first) << "\n" << peer.log();
  }
}

// fldigi's transmission of each text at `carrier`, read by our primary detector on that mode and
// frequency, after a digital silence (the sink's silence before fldigi keys up).
//
// fldigi opens with only about 24 reversals at 31.25 Bd, and a cold receiver's AGC takes about
// ten symbols to rise, during which its symbol clock cannot train; its squelch, opening on 21
// reversals in a row, sometimes opens a word late, and a QPSK receiver's path history may give
// one stray character as it opens (a QPSK31 receiver once opened five characters late). So
// fldigi sends two lead-in words first, and what we read must be the whole text after no more
// characters than the lead-in has. fldigi's QPSK31 flush is shorter
// than a QPSK31 receiver's delay, so its last characters never leave it: QPSK31 texts carry
// blanks that are not compared.
void weReadFldigi(const std::vector<std::pair<int32_t, std::string>>& cases, int32_t carrier) {
  const std::string leadIn = "vvv vvv ";
  fldigiPeer peer;
  std::vector<std::size_t> jobs;
  for (const auto& [mode, text] : cases)
    jobs.push_back(peer.send(mode, carrier, leadIn + text + (mode == 1 ? "    " : "")));
  ASSERT_TRUE(peer.run()) << peer.log();
  for (std::size_t i = 0; i < cases.size(); ++i) {
    const auto& [mode, text] = cases[i];
    const fvec audio = peer.sent(jobs[i]);
    ASSERT_GT(audio.size(), 48000u) << modeName(mode);
    std::string got = received(mode, audio, carrier);
    if (mode == 1)
      while (!got.empty() && got.back() == ' ') got.pop_back();
    const bool ends = got.size() >= text.size() && got.compare(got.size() - text.size(), text.size(), text) == 0;
    const std::string before = ends ? got.substr(0, got.size() - text.size()) : got;
    EXPECT_TRUE(ends && before.size() <= leadIn.size()) << modeName(mode) << ": " << got;
    ::testing::Test::RecordProperty("lead_in_read_" + modeName(mode), before);
  }
}

TEST(pskFldigi, fldigiDecodesOurBpsk31_63_125ToTheQueuedText) {
  fldigiReadsUs({{0, "cq cq de dl1abc dl1abc pse k"}, {8, "ur rst 599 599 in jo62 = name Otto"},
                 {16, "QTH Berlin, rig 100 W, ant dipole. 73 & gl!"}});
}

TEST(pskFldigi, fldigiDecodesOurQpsk31_63_125ToTheQueuedText) {
  fldigiReadsUs({{1, "cq cq de dl1abc dl1abc pse k"}, {9, "ur rst 599 599 in jo62 = name Otto"},
                 {17, "QTH Berlin, rig 100 W, ant dipole. 73 & gl!"}});
}

TEST(pskFldigi, weReadFldigisBpsk31_63_125) {
  weReadFldigi({{0, "de g3plx g3plx tnx fer call"}, {8, "fldigi 4 here: 1234567890 (test)"},
                {16, "The quick brown fox jumps over the lazy dog."}},
               1220);
}

TEST(pskFldigi, weReadFldigisQpsk31_63_125) {
  weReadFldigi({{1, "de g3plx g3plx tnx fer call"}, {9, "fldigi 4 here: 1234567890 (test)"},
                {17, "The quick brown fox jumps over the lazy dog."}},
               1220);
}

TEST(pskFldigi, fldigiReadsEveryPrintableCharacterWeSend) {
  // '~' ends our transmission and is never sent.
  std::string text;
  for (int c = 32; c < 127; ++c)
    if (c != '~') text += static_cast<char>(c);
  fldigiReadsUs({{0, text}});
}

// Each text sent as a front end sends it, through the channel's keyed path: ptt set, the text
// and '~', the mode releasing ptt and the channel's two seconds of carrier with its closing ramp.
// fldigi must read the whole text, its last character too. The character error rate goes to the
// report.
void fldigiReadsOurKeyedTransmissions(const std::vector<std::pair<int32_t, std::string>>& cases) {
  fldigiPeer peer;
  std::vector<std::size_t> jobs;
  for (const auto& [mode, text] : cases) {
    fvec audio = keyedTransmission(mode, 1500, text);
    for (auto& v : audio) v *= 0.5f;
    jobs.push_back(peer.decode(mode, 1500, audio));
  }
  ASSERT_TRUE(peer.run()) << peer.log();
  for (std::size_t i = 0; i < cases.size(); ++i) {
    const auto& [mode, text] = cases[i];
    // A blank fldigi prints as a signal leaves it may come out after the next job has begun.
    std::string got = peer.decoded(jobs[i]);
    while (!got.empty() && got.back() == ' ') got.pop_back();
    got.erase(0, std::min(got.size(), got.find_first_not_of(' ')));
    const double rate = static_cast<double>(editsWithin(text, got)) / static_cast<double>(text.size());
    std::printf("%s through the keyed path: fldigi's character error rate %.3f: \"%s\"\n", modeName(mode).c_str(),
                rate, got.c_str());
    ::testing::Test::RecordProperty("keyed_cer_fldigi_" + modeName(mode), std::to_string(rate));
    EXPECT_EQ(got, text) << modeName(mode) << "\n" << peer.log();
  }
}

// Texts that end in a character, not a blank: a lost last character shows.
const std::vector<std::string> keyedTexts = {"cq cq de dl1abc dl1abc pse k", "ur rst 599 599 in jo62 = name Otto",
                                             "QTH Berlin, rig 100 W, ant dipole. 73 & gl!"};

TEST(pskFldigi, fldigiReadsTheWholeOfOurKeyedQpsk31_63_125) {
  fldigiReadsOurKeyedTransmissions({{1, keyedTexts[0]}, {9, keyedTexts[1]}, {17, keyedTexts[2]}});
}

TEST(pskFldigi, fldigiReadsTheWholeOfOurKeyedBpsk31_63_125) {
  fldigiReadsOurKeyedTransmissions({{0, keyedTexts[0]}, {8, keyedTexts[1]}, {16, keyedTexts[2]}});
}

// ---- fldigi's error rates beside ours ----

// White Gaussian noise over 0 to 3.7 kHz whose density puts it snrDb below signalPower in 3 kHz:
// noise drawn at 8 kHz and interpolated to 48 kHz, so that a receiver taking every sixth sample
// and one that filters before it meet the same noise.
fvec bandNoise(std::size_t n, double signalPower, double snrDb, unsigned seed) {
  const double density = signalPower / std::pow(10.0, snrDb / 10.0) / 3000.0;
  const double sigma = std::sqrt(density * 4000.0);
  std::mt19937 gen(seed);
  std::normal_distribution<double> draw(0.0, sigma);
  std::vector<double> slow(n / 6 + 2);
  for (auto& v : slow) v = draw(gen);
  // Blackman-windowed sinc, cut-off 3.7 kHz, gain 6 in the pass band.
  constexpr int half = 240;
  std::vector<double> taps(2 * half + 1);
  const double fc = 3700.0 / 48000.0;
  for (int k = -half; k <= half; ++k) {
    const double x = 2 * fc * k;
    const double sinc = k == 0 ? 1.0 : std::sin(pi * x) / (pi * x);
    const double w = 0.42 + 0.5 * std::cos(pi * k / half) + 0.08 * std::cos(2 * pi * k / half);
    taps[static_cast<std::size_t>(k + half)] = 6 * 2 * fc * sinc * w;
  }
  fvec out(n);
  for (std::size_t m = 0; m < n; ++m) {
    double sum = 0.0;
    // Taps m - 6j within the filter.
    const long first = (static_cast<long>(m) - half + 5) / 6;
    for (long j = std::max(0L, first); 6 * j <= static_cast<long>(m) + half && j < static_cast<long>(slow.size()); ++j)
      sum += slow[static_cast<std::size_t>(j)] * taps[static_cast<std::size_t>(static_cast<long>(m) - 6 * j + half)];
    out[m] = static_cast<float>(sum);
  }
  return out;
}

void reportErrorRates(const std::vector<int32_t>& modes) {
  std::string text;
  std::mt19937 gen(11);
  std::uniform_int_distribution<int> letter('a', 'z');
  for (int i = 0; i < 30; ++i) text += static_cast<char>(letter(gen));
  const std::vector<double> snrs = {0.0, -5.0, -10.0};
  fldigiPeer peer;
  tempDir files;
  struct file {
    int32_t mode;
    double snr;
    std::string path;
    std::size_t job;
  };
  std::vector<file> noisy;
  for (int32_t mode : modes) {
    const fvec clean = transmission(mode, 1500, text, 48000);
    for (double snr : snrs) {
      const fvec noise = bandNoise(clean.size(), 0.5, snr, 99);
      // Scaled so that the noise peaks stay inside the 16-bit range.
      const double sigma = std::sqrt(0.5 / std::pow(10.0, snr / 10.0) / 3000.0 * 4000.0);
      const auto gain = static_cast<float>(0.25 / (1.0 + 4.0 * sigma));
      fvec x(clean.size());
      for (std::size_t i = 0; i < x.size(); ++i) x[i] = (clean[i] + noise[i]) * gain;
      const std::string path = files.file(modeName(mode) + std::to_string(static_cast<int>(snr)) + ".wav");
      writeWav48k(path, x);
      noisy.push_back({mode, snr, path, peer.decode(mode, 1500, readSound48k(files, path))});
    }
  }
  ASSERT_TRUE(peer.run()) << peer.log();
  for (const auto& f : noisy) {
    const std::string ours = received(f.mode, readSound48k(files, f.path));
    const std::string theirs = peer.decoded(f.job);
    const double n = static_cast<double>(text.size());
    const double ourRate = static_cast<double>(editsWithin(text, ours)) / n;
    const double theirRate = static_cast<double>(editsWithin(text, theirs)) / n;
    std::printf("%s at %.0f dB in 3 kHz: character error rate ours %.3f, fldigi %.3f\n", modeName(f.mode).c_str(), f.snr,
                ourRate, theirRate);
    const std::string key = modeName(f.mode) + "_snr" + std::to_string(static_cast<int>(f.snr));
    ::testing::Test::RecordProperty("cer_ours_" + key, std::to_string(ourRate));
    ::testing::Test::RecordProperty("cer_fldigi_" + key, std::to_string(theirRate));
  }
}

TEST(pskFldigi, reportsErrorRatesBesideFldigisForBpsk31) { reportErrorRates({0}); }
TEST(pskFldigi, reportsErrorRatesBesideFldigisForQpsk31) { reportErrorRates({1}); }
TEST(pskFldigi, reportsErrorRatesBesideFldigisAt63Baud) { reportErrorRates({8, 9}); }
TEST(pskFldigi, reportsErrorRatesBesideFldigisAt125Baud) { reportErrorRates({16, 17}); }

}  // namespace
