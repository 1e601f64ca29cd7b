// The PSK31 family through its exports on a channel of the test radio: the member defaults and
// change handlers a front end sees, the transmitted symbols read back from the baseband (kinds,
// lengths, envelope, the varicode against the published list), the spectrum of idle, carrier
// and text, the transmit timing around ptt and '~', and our own round trips in noise and off
// frequency, alone and three at once.
#include <gtest/gtest.h>

#include <atomic>
#include <fstream>
#include <limits>
#include <map>
#include <sstream>
#include <thread>

#include "chain/fft.h"
#include "pskRig.h"

extern "C" {
void PskModDemod_bindmode(void*, void (*)(int32_t));
void PskModDemod_bindprimaryDetector(void*, void (*)(int32_t));
void PskModDemod_setprimaryDetector(void*, int32_t);
void PskModDemod_binddets(void*, void (*)(uint64_t, uint64_t, void*));
void PskModDemod_setdets(void*, int32_t, int32_t, void*);
void PskModDemod_resetdets(void*);
void PskModDemod_bindModes(void*, void (*)(uint64_t, uint64_t, void*));
void PskModDemod_bindsigLevel(void*, void (*)(int32_t));
void* PskDetector_create();
void PskDetector_release(void*);
void PskDetector_bindfreq(void*, void (*)(int32_t));
void PskDetector_bindMode(void*, void (*)(const char*));
void PskDetector_bindactivity(void*, void (*)(int32_t));
void PskDetector_bindsignalStrength(void*, void (*)(int32_t));
void PskDetector_setsignalStrength(void*, int32_t);
void PskDetector_bindreset(void*, void (*)(int32_t));
void PskDetector_bindnewChars(void*, void (*)(const char*));
void ValueLabelItem_bindLabel(void*, void (*)(const char*));
void ValueLabelItem_bindValue(void*, void (*)(int32_t));
void ValueLabelItem_release(void*);
void modDemod_bindrxFreq(void*, void (*)(int32_t));
void modDemod_bindtxFreq(void*, void (*)(int32_t));
}

namespace {

using namespace vc::test;

constexpr double pi = 3.14159265358979323846;

// Values a scalar callback delivered, one collector per tag.
template <int Tag>
struct intEvents {
  static std::mutex& lock() {
    static std::mutex l;
    return l;
  }
  static std::vector<int32_t>& seen() {
    static std::vector<int32_t> v;
    return v;
  }
  static void on(int32_t v) {
    std::lock_guard<std::mutex> l(lock());
    seen().push_back(v);
  }
  static std::vector<int32_t> take() {
    getUpdates();
    std::lock_guard<std::mutex> l(lock());
    std::vector<int32_t> v;
    v.swap(seen());
    return v;
  }
};

// Items a collection callback delivered: (change, index, handle).
struct itemEvents {
  struct item {
    uint64_t change;
    uint64_t index;
    void* handle;
  };
  static std::vector<item>& seen() {
    static std::vector<item> v;
    return v;
  }
  static void on(uint64_t change, uint64_t index, void* handle) { seen().push_back({change, index, handle}); }
  static std::vector<item> take() {
    getUpdates();
    std::vector<item> v;
    v.swap(seen());
    return v;
  }
};

// The phase point at the end of each symbol, the carrier taken off: the transmitter advances its
// carrier phase before each sample, and a symbol's last sample sits on its phase point.
std::vector<std::complex<double>> symbolEnds(const cvec& tx, double hz, int32_t n) {
  std::vector<std::complex<double>> ends;
  const double step = 2 * pi * hz / 48000.0;
  for (std::size_t k = static_cast<std::size_t>(n) - 1; k < tx.size(); k += static_cast<std::size_t>(n))
    ends.push_back(std::complex<double>(tx[k]) * std::polar(1.0, -step * static_cast<double>(k + 1)));
  return ends;
}

// Quarter turns from each symbol's end point to the next: 0 no change, 2 a reversal.
std::vector<int> phaseSteps(const std::vector<std::complex<double>>& ends) {
  std::vector<int> steps;
  for (std::size_t k = 1; k < ends.size(); ++k) {
    const double turn = std::arg(ends[k] * std::conj(ends[k - 1])) / (pi / 2);
    steps.push_back(static_cast<int>(std::lround(turn) + 4) % 4);
  }
  return steps;
}

// BPSK bits (1 no change, 0 reversal) as a text, from the symbol after `from` on.
std::string bpskBits(const cvec& tx, double hz, int32_t mode, std::size_t from = 1) {
  std::string bits;
  const auto steps = phaseSteps(symbolEnds(tx, hz, symbolSamples(mode)));
  for (std::size_t k = from; k < steps.size(); ++k) bits += steps[k] == 0 ? '1' : steps[k] == 2 ? '0' : '?';
  return bits;
}

// The varicode words between runs of two or more zeros.
std::vector<std::string> varicodeWords(const std::string& bits) {
  std::vector<std::string> words;
  std::string word;
  for (std::size_t i = 0; i < bits.size(); ++i) {
    if (bits[i] == '0' && (i + 1 >= bits.size() || bits[i + 1] == '0')) {
      if (!word.empty()) words.push_back(word);
      word.clear();
      continue;
    }
    if (bits[i] == '0' && word.empty()) continue;
    word += bits[i];
  }
  return words;
}

std::map<int, std::string> publishedVaricode() {
  std::ifstream in(VESTA_SOURCE_DIR "/tests/data/psk31_varicode.txt");
  std::map<int, std::string> codes;
  std::string line;
  while (std::getline(in, line)) {
    if (line.empty() || line[0] == '#') continue;
    std::istringstream fields(line);
    int c = 0;
    std::string code;
    fields >> c >> code;
    codes[c] = code;
  }
  return codes;
}

// Power spectrum of the baseband through the library's FFT (Hann window), in power per Hz bin.
struct spectrum {
  std::vector<double> power;
  double binHz;
  double around(double hz, double halfWidth) const {
    double sum = 0.0;
    for (std::size_t k = 0; k < power.size(); ++k) {
      double f = static_cast<double>(k) * binHz;
      if (k >= power.size() / 2) f -= static_cast<double>(power.size()) * binHz;
      if (std::fabs(f - hz) <= halfWidth) sum += power[k];
    }
    return sum;
  }
  // The width holding 99 % of the power, 0.5 % cut off on each side.
  double occupied() const {
    std::vector<std::pair<double, double>> byFreq;
    for (std::size_t k = 0; k < power.size(); ++k) {
      double f = static_cast<double>(k) * binHz;
      if (k >= power.size() / 2) f -= static_cast<double>(power.size()) * binHz;
      byFreq.push_back({f, power[k]});
    }
    std::sort(byFreq.begin(), byFreq.end());
    double total = 0.0;
    for (auto& [f, p] : byFreq) total += p;
    double sum = 0.0, low = 0.0, high = 0.0;
    bool lowFound = false;
    for (auto& [f, p] : byFreq) {
      sum += p;
      if (!lowFound && sum >= 0.005 * total) {
        low = f;
        lowFound = true;
      }
      if (sum <= 0.995 * total) high = f;
    }
    return high - low;
  }
};

spectrum spectrumOf(const cvec& x) {
  std::size_t n = 1;
  while (n * 2 <= x.size()) n *= 2;
  vc::buff<vc::complexFloat> in(n);
  for (std::size_t i = 0; i < n; ++i) {
    const double w = 0.5 - 0.5 * std::cos(2 * pi * static_cast<double>(i) / static_cast<double>(n));
    in[i] = x[i] * static_cast<float>(w);
  }
  const auto out = vc::fftForwardNew(in);
  spectrum s;
  s.binHz = 48000.0 / static_cast<double>(n);
  for (std::size_t k = 0; k < n; ++k) s.power.push_back(std::norm(std::complex<double>(out[k])));
  return s;
}

double dbRatio(double a, double b) { return 10.0 * std::log10(a / b); }

// ---- The front end's view ----

// Binds the mode's bank and gathers its detectors as they are announced: all 66 unless some
// never come.
std::vector<itemEvents::item> bankOf(psk& m) {
  PskModDemod_binddets(m.handle, itemEvents::on);
  std::vector<itemEvents::item> items;
  (void)eventually([&] {
    for (auto& i : itemEvents::take()) items.push_back(i);
    return items.size() >= 66;
  });
  return items;
}

// The frequencies each detector's freq callback delivered, by detector index.
std::mutex detectorFreqLock;
std::map<std::size_t, std::vector<int32_t>> detectorFreqs;

template <std::size_t I>
void detectorFreq(int32_t hz) {
  std::lock_guard<std::mutex> l(detectorFreqLock);
  detectorFreqs[I].push_back(hz);
}

template <std::size_t... I>
std::vector<void (*)(int32_t)> detectorFreqCallbacks(std::index_sequence<I...>) {
  return {&detectorFreq<I>...};
}

// The frequency detector i reported last, after delivering what has come; -1 before any.
int32_t lastDetectorFreq(std::size_t i) {
  getUpdates();
  std::lock_guard<std::mutex> l(detectorFreqLock);
  const auto& seen = detectorFreqs[i];
  return seen.empty() ? -1 : seen.back();
}

TEST(pskMode, bindingDetsGivesTheBankInIndexOrderAndModesItsSixItems) {
  psk m;
  const auto items = bankOf(m);
  ASSERT_GE(items.size(), 66u);
  ASSERT_EQ(items.size(), 66u);
  std::vector<std::pair<std::string, int32_t>> want;
  for (const char* name : {"PSK31", "PSK63"})
    for (int32_t hz = 100; hz <= 3000; hz += 100) want.push_back({name, hz});
  for (const char* name : {"PSK31", "PSK63", "PSK125", "QPSK31", "QPSK63", "QPSK125"}) want.push_back({name, 1500});
  for (std::size_t i = 0; i < items.size(); ++i) {
    EXPECT_EQ(items[i].change, 3u);
    EXPECT_EQ(items[i].index, 0u);
    PskDetector_bindMode(items[i].handle, textEvents<10>::onText);
    PskDetector_bindfreq(items[i].handle, intEvents<10>::on);
    PskDetector_bindactivity(items[i].handle, intEvents<11>::on);
    std::string mode;
    std::vector<int32_t> freq, activity;
    ASSERT_TRUE(eventually([&] {
      mode += textEvents<10>::take();
      for (int32_t v : intEvents<10>::take()) freq.push_back(v);
      for (int32_t v : intEvents<11>::take()) activity.push_back(v);
      return !mode.empty() && !freq.empty() && !activity.empty();
    }));
    EXPECT_EQ(mode, want[i].first) << "detector " << i;
    EXPECT_EQ(freq, std::vector<int32_t>{want[i].second}) << "detector " << i;
    EXPECT_EQ(activity, std::vector<int32_t>{0}) << "detector " << i;
    PskDetector_release(items[i].handle);
  }

  PskModDemod_bindModes(m.handle, itemEvents::on);
  std::vector<itemEvents::item> modes;
  ASSERT_TRUE(eventually([&] {
    for (auto& i : itemEvents::take()) modes.push_back(i);
    return modes.size() >= 6;
  }));
  std::string labels;
  std::vector<int32_t> values;
  for (auto& item : modes) {
    ValueLabelItem_bindLabel(item.handle, textEvents<11>::onText);
    ValueLabelItem_bindValue(item.handle, intEvents<12>::on);
    ASSERT_TRUE(eventually([&] {
      const std::string l = textEvents<11>::take();
      if (!l.empty()) labels += l + " ";
      for (int32_t v : intEvents<12>::take()) values.push_back(v);
      return values.size() == static_cast<std::size_t>(&item - modes.data()) + 1;
    }));
    ValueLabelItem_release(item.handle);
  }
  EXPECT_EQ(labels, "PSK31 PSK63 PSK125 QPSK31 QPSK63 QPSK125 ");
  EXPECT_EQ(values, (std::vector<int32_t>{0, 8, 16, 1, 9, 17}));
}

TEST(pskMode, startsAt1500WithNothingPublishedForModeOrPrimary) {
  psk m;
  modDemod_bindrxFreq(m.handle, intEvents<1>::on);
  PskModDemod_bindmode(m.handle, intEvents<2>::on);
  PskModDemod_bindprimaryDetector(m.handle, intEvents<3>::on);
  PskModDemod_bindsigLevel(m.handle, intEvents<4>::on);
  m.settle();
  EXPECT_TRUE(eventually([] { return intEvents<1>::take() == std::vector<int32_t>{1500}; }));
  EXPECT_TRUE(intEvents<2>::take().empty());
  EXPECT_TRUE(intEvents<3>::take().empty());
  EXPECT_TRUE(intEvents<4>::take().empty());
}

TEST(pskMode, choosingAPrimaryDetectorTakesItsModeOnce) {
  psk m;
  PskModDemod_bindmode(m.handle, intEvents<2>::on);
  PskModDemod_bindprimaryDetector(m.handle, intEvents<3>::on);
  // 64 is the QPSK63 detector; 33 a PSK63 detector of the scan group; 45 one more.
  PskModDemod_setprimaryDetector(m.handle, 64);
  m.settle();
  EXPECT_EQ(intEvents<2>::take(), std::vector<int32_t>{9});
  PskModDemod_setprimaryDetector(m.handle, 33);
  m.settle();
  EXPECT_EQ(intEvents<2>::take(), std::vector<int32_t>{8});
  PskModDemod_setprimaryDetector(m.handle, 45);
  m.settle();
  EXPECT_TRUE(intEvents<2>::take().empty());
  EXPECT_TRUE(intEvents<3>::take().empty());
  // The modulator follows: PSK63 symbols are 768 samples.
  m.queue("e");
  const auto steps = phaseSteps(symbolEnds(m.transmit(768 * 60), 1500, 768));
  EXPECT_NE(std::find(steps.begin() + 34, steps.end(), 0), steps.end());
}

TEST(pskMode, settingModeMakesItsFixedDetectorPrimaryAndResetsIt) {
  psk m;
  PskModDemod_bindprimaryDetector(m.handle, intEvents<3>::on);
  const auto items = bankOf(m);
  ASSERT_GE(items.size(), 66u);
  PskDetector_bindreset(items[64].handle, intEvents<5>::on);
  PskDetector_bindreset(items[60].handle, intEvents<6>::on);
  m.setMode(9);
  EXPECT_TRUE(eventually([] { return intEvents<5>::take() == std::vector<int32_t>{0}; }));
  EXPECT_EQ(intEvents<3>::take(), std::vector<int32_t>{64});
  m.setMode(9);
  EXPECT_TRUE(intEvents<5>::take().empty());
  EXPECT_TRUE(intEvents<3>::take().empty());
  EXPECT_TRUE(intEvents<6>::take().empty());
  for (auto& i : items) PskDetector_release(i.handle);
}

TEST(pskMode, aModeOutsideTheSixMakesDetector0PrimaryPublishes0AndKeysTheModulator) {
  // 5 is Morse keying of the text at 31.25 Bd: 'E' keys 2 symbols, 'T' 6.
  psk m;
  PskModDemod_bindmode(m.handle, intEvents<2>::on);
  PskModDemod_bindprimaryDetector(m.handle, intEvents<3>::on);
  m.setMode(5);
  EXPECT_EQ(intEvents<3>::take(), std::vector<int32_t>{0});
  EXPECT_EQ(intEvents<2>::take(), std::vector<int32_t>{0});
  m.queue("ET");
  const cvec tx = m.transmit(1536 * 60);
  std::vector<std::size_t> onRuns;
  std::size_t run = 0;
  for (const auto& s : tx) {
    if (std::abs(s) > 1e-3f) {
      ++run;
    } else if (run) {
      onRuns.push_back(run);
      run = 0;
    }
  }
  ASSERT_EQ(onRuns.size(), 2u);
  EXPECT_NEAR(static_cast<double>(onRuns[0]), 2 * 1536, 40);
  EXPECT_NEAR(static_cast<double>(onRuns[1]), 6 * 1536, 40);
  EXPECT_EQ(sentEvents::take(), "ET");
}

TEST(pskMode, morseKeyingSendsEveryCharacterOfItsTable) {
  // Mode 5 keys the text in Morse, one unit 64 ms (two symbols at 31.25 Bd): the letters in both
  // cases, the digits and the punctuation from the code chart, and the prosigns SK and AR on '*'
  // and '+'.
  const auto [text, want] = chartKeys({{',', "--..--"},
                                       {'.', ".-.-.-"},
                                       {'/', "-..-."},
                                       {'=', "-...-"},
                                       {'?', "..--.."},
                                       {'*', "...-.-"},
                                       {'+', ".-.-."}});
  psk m;
  m.setMode(5);
  m.queue(text);
  constexpr std::size_t unit = 2 * 1536;
  std::vector<std::pair<bool, std::size_t>> runs;
  for (const auto& s : m.transmit(unit * 24 * text.size())) {
    const bool on = std::abs(s) > 1e-3f;
    if (runs.empty() || runs.back().first != on)
      runs.emplace_back(on, 1);
    else
      ++runs.back().second;
  }
  EXPECT_EQ(lettersOf(runs, unit), want);
  EXPECT_EQ(sentEvents::take(), text);
}

TEST(pskMode, resetdetsAndSignalStrengthNeverCallBack) {
  psk m;
  const auto items = bankOf(m);
  ASSERT_GE(items.size(), 66u);
  PskDetector_bindsignalStrength(items[3].handle, intEvents<7>::on);
  PskDetector_setsignalStrength(items[3].handle, 42);
  PskModDemod_resetdets(m.handle);
  m.settle();
  EXPECT_TRUE(vc::test::settle(items[3].handle));
  EXPECT_TRUE(itemEvents::take().empty());
  EXPECT_TRUE(intEvents<7>::take().empty());
  // With the bank gone the mode neither decodes nor fails.
  m.receive(cvec(48000, vc::complexFloat(0.1f, 0.0f)));
  for (auto& i : items) PskDetector_release(i.handle);
}

// The front end clicks about while the channel decodes: every rxFreq it sets reaches the
// detectors and the transmitter in the order it set them and is not echoed, modes set in a row
// take their primaries in that order, and a change of primary followed at once by a frequency
// moves the new primary there.
TEST(pskMode, everyRxFreqSetWhileTheChannelDecodesReachesTheDetectorsInOrder) {
  psk m;
  const auto items = bankOf(m);
  ASSERT_GE(items.size(), 66u);
  // Detector 33 (PSK63 at 400 Hz in its scan group) and the six fixed ones report where they are.
  const std::vector<std::size_t> watched = {33, 60, 61, 62, 63, 64, 65};
  const auto callbacks = detectorFreqCallbacks(std::make_index_sequence<66>{});
  for (std::size_t i : watched) PskDetector_bindfreq(items[i].handle, callbacks[i]);
  modDemod_bindtxFreq(m.handle, intEvents<8>::on);
  PskModDemod_bindmode(m.handle, intEvents<2>::on);
  PskModDemod_bindprimaryDetector(m.handle, intEvents<3>::on);
  modDemod_bindrxFreq(m.handle, intEvents<1>::on);
  m.settle();
  EXPECT_EQ(intEvents<1>::take(), std::vector<int32_t>{1500});

  // Quiet input keeps each detector where it is put, so every frequency it reports was set.
  std::atomic<bool> stop{false};
  std::thread channel([&] {
    const cvec quiet(16 * 512, vc::complexFloat(0.0f, 0.0f));
    while (!stop.load()) {
      m.rig->radio->feed(quiet, 512);
      m.rig->settle();
    }
  });
  std::vector<int32_t> txFreqs;
  auto gatherTxFreqs = [&](std::size_t n) {
    return eventually([&] {
      for (int32_t v : intEvents<8>::take()) txFreqs.push_back(v);
      return txFreqs.size() >= n;
    });
  };
  // The first block publishes txFreq: the channel is decoding.
  ASSERT_TRUE(gatherTxFreqs(1));
  EXPECT_EQ(txFreqs, std::vector<int32_t>{1500});
  txFreqs.clear();

  std::vector<int32_t> sets;
  for (int i = 0; i < 300; ++i) {
    sets.push_back(1000 + 3 * i);
    modDemod_setrxFreq(m.handle, sets.back());
    if (i % 10 == 0) std::this_thread::sleep_for(std::chrono::milliseconds(1));
  }
  ASSERT_TRUE(gatherTxFreqs(sets.size()));
  EXPECT_EQ(txFreqs, sets);
  txFreqs.clear();
  for (std::size_t i = 60; i < 66; ++i)
    EXPECT_TRUE(eventually([&] { return lastDetectorFreq(i) == sets.back(); })) << "detector " << i;
  // The front end's own values are not echoed.
  EXPECT_TRUE(intEvents<1>::take().empty());

  // Modes set one after another: each makes its fixed detector primary, in turn.
  for (int32_t code : {9, 8, 17, 1, 0, 16}) PskModDemod_setmode(m.handle, code);
  std::vector<int32_t> primaries;
  EXPECT_TRUE(eventually([&] {
    for (int32_t v : intEvents<3>::take()) primaries.push_back(v);
    return primaries.size() >= 6;
  }));
  EXPECT_EQ(primaries, (std::vector<int32_t>{64, 61, 65, 63, 60, 62}));
  EXPECT_TRUE(intEvents<2>::take().empty());

  // A block between the two may follow the new primary to 400 Hz first; the frequency set after
  // it must win.
  PskModDemod_setprimaryDetector(m.handle, 33);
  modDemod_setrxFreq(m.handle, 2500);
  for (std::size_t i : watched)
    EXPECT_TRUE(eventually([&] { return lastDetectorFreq(i) == 2500; })) << "detector " << i;
  stop = true;
  channel.join();
  m.settle();
  for (int32_t v : intEvents<8>::take()) txFreqs.push_back(v);
  ASSERT_FALSE(txFreqs.empty());
  EXPECT_EQ(txFreqs.back(), 2500);
  EXPECT_EQ(intEvents<2>::take(), std::vector<int32_t>{8});
  // rxFreq is published only if a block followed the new primary to 400 Hz first.
  const auto rxFreqs = intEvents<1>::take();
  if (!rxFreqs.empty()) {
    EXPECT_EQ(rxFreqs.back(), 2500);
  }
  for (auto& i : items) PskDetector_release(i.handle);
}

TEST(pskMode, changesMadeWhileNoChannelHoldsTheModeReachTheNextChannelInOrder) {
  // The channel takes another mode while rxFreq sets are on their way to it, and more come while
  // no channel holds the PSK mode: the channel that takes it next applies the last one.
  psk m;
  const auto items = bankOf(m);
  ASSERT_GE(items.size(), 66u);
  modDemod_bindtxFreq(m.handle, intEvents<8>::on);
  PskModDemod_bindprimaryDetector(m.handle, intEvents<3>::on);
  auto other = std::make_shared<plainMode>(vc::globalSyncTask());
  void* otherHandle = vc::newHandle(other);
  for (int i = 0; i < 200; ++i) {
    modDemod_setrxFreq(m.handle, 1000 + 5 * i);
    if (i == 100) vtrx_setModulation(m.rig->h, otherHandle);
  }
  // Then a mode and a primary set with no channel: the primary, set last, wins.
  PskModDemod_setmode(m.handle, 9);
  PskModDemod_setprimaryDetector(m.handle, 62);
  m.settle();
  m.rig->settleMode();
  vtrx_setModulation(m.rig->h, m.handle);
  m.settle();
  auto txFreqs = intEvents<8>::take();
  ASSERT_FALSE(txFreqs.empty());
  EXPECT_EQ(txFreqs.back(), 1995);
  // The mode took its own primary first, which the front end then saw put back to its own.
  const auto primaries = intEvents<3>::take();
  ASSERT_FALSE(primaries.empty());
  EXPECT_EQ(primaries.back(), 62);
  const auto callbacks = detectorFreqCallbacks(std::make_index_sequence<66>{});
  PskDetector_bindfreq(items[63].handle, callbacks[63]);
  // Eleven blocks refresh the detectors' freq.
  m.receive(cvec(12 * 6 * 512, vc::complexFloat(0.0f, 0.0f)));
  EXPECT_TRUE(eventually([] { return lastDetectorFreq(63) == 1995; }));

  // A change still on its way to the channel when the mode leaves it and comes back does not
  // undo one made while the mode was away.
  for (int round = 0; round < 20; ++round) {
    modDemod_setrxFreq(m.handle, 1000 + round);
    vtrx_setModulation(m.rig->h, otherHandle);
    modDemod_setrxFreq(m.handle, 2000 + round);
    vtrx_setModulation(m.rig->h, m.handle);
    m.settle();
    m.rig->settleMode();
    m.settle();
    txFreqs = intEvents<8>::take();
    ASSERT_FALSE(txFreqs.empty()) << round;
    EXPECT_EQ(txFreqs.back(), 2000 + round) << round;
  }
  for (auto& i : items) PskDetector_release(i.handle);
  vc::releaseHandle(otherHandle);
}

// ---- What the transmitter sends ----

TEST(pskMode, eIsAReversalTwoSteadySymbolsAndTwoReversals) {
  psk m;
  m.queue("e");
  const cvec tx = m.transmit(1536 * 50);
  const auto steps = phaseSteps(symbolEnds(tx, 1500, 1536));
  // Symbol 0 is silence, 1 ramps up to the first point; 32 idle reversals then the text.
  const auto firstSteady = std::find(steps.begin() + 1, steps.end(), 0) - steps.begin();
  ASSERT_GT(firstSteady, 30);
  for (auto k = 1; k < firstSteady; ++k) EXPECT_EQ(steps[static_cast<std::size_t>(k)], 2) << k;
  const auto at = static_cast<std::size_t>(firstSteady);
  EXPECT_EQ(steps[at + 1], 0);
  for (std::size_t k = at + 2; k < steps.size(); ++k) EXPECT_EQ(steps[k], 2) << k;
  EXPECT_EQ(sentEvents::take(), "e");
}

TEST(pskMode, symbolsLastTheirLengthAndPointsSitOnTheUnitCircle) {
  struct kase {
    int32_t mode;
    int32_t n;
  };
  for (const kase& c : {kase{0, 1536}, kase{8, 768}, kase{16, 384}, kase{1, 1536}, kase{9, 768}, kase{17, 384}}) {
    psk m;
    m.setMode(c.mode);
    const cvec tx = m.transmit(static_cast<std::size_t>(c.n) * 60);
    // Idle reverses every symbol: the envelope touches zero once a symbol, N samples apart.
    std::vector<std::size_t> zeros;
    for (std::size_t i = static_cast<std::size_t>(2 * c.n); i < tx.size(); ++i)
      if (std::abs(tx[i]) < 1e-3f && (zeros.empty() || i - zeros.back() > 10)) zeros.push_back(i);
    ASSERT_GT(zeros.size(), 40u) << c.mode;
    for (std::size_t k = 1; k < zeros.size(); ++k) EXPECT_EQ(zeros[k] - zeros[k - 1], static_cast<std::size_t>(c.n));
    float peak = 0.0f;
    for (const auto& s : tx) peak = std::max(peak, std::abs(s));
    EXPECT_NEAR(peak, 1.0f, 1e-3f) << c.mode;
    for (const auto& e : symbolEnds(tx, 1500, c.n)) {
      if (std::abs(e) < 0.5) continue;
      EXPECT_NEAR(std::abs(e), 1.0, 1e-3);
    }
  }
}

TEST(pskMode, sendsThePublishedVaricode) {
  const auto published = publishedVaricode();
  ASSERT_EQ(published.size(), 128u);
  std::string text;
  for (int c = 1; c < 128; ++c)
    if (c != '~') text += static_cast<char>(c);
  psk m;
  m.queue(text);
  // At most 12 symbols a character.
  const cvec tx = m.transmit(1536 * (40 + 12 * text.size()));
  const auto words = varicodeWords(bpskBits(tx, 1500, 0));
  ASSERT_EQ(words.size(), text.size());
  for (std::size_t i = 0; i < text.size(); ++i)
    EXPECT_EQ(words[i], published.at(static_cast<unsigned char>(text[i]))) << "character " << int(text[i]);
  EXPECT_EQ(sentEvents::take(), text);
}

TEST(pskMode, idleIsTwoLinesAndCarrierOneLine) {
  struct kase {
    int32_t mode;
    double offset;
  };
  for (const kase& c : {kase{0, 15.625}, kase{8, 31.25}, kase{16, 62.5}, kase{1, 15.625}}) {
    psk m;
    m.setMode(c.mode);
    const cvec tx = m.transmit(48000 * 4);
    const auto s = spectrumOf(cvec(tx.begin() + 24000, tx.end()));
    const double upper = s.around(1500 + c.offset, 2), lower = s.around(1500 - c.offset, 2);
    const double carrier = s.around(1500, 2);
    EXPECT_NEAR(dbRatio(upper, lower), 0.0, 0.5) << c.mode;
    EXPECT_GT(dbRatio(upper, carrier), 30.0) << c.mode;
    RecordProperty("idle_mode" + std::to_string(c.mode) + "_carrier_below_lines_dB",
                   std::to_string(dbRatio(upper, carrier)));
  }
  // Tuning (mode 4) sends a steady carrier: one line, the idle lines far below it.
  psk m;
  m.setMode(4);
  const cvec tx = m.transmit(48000 * 4);
  const auto s = spectrumOf(cvec(tx.begin() + 24000, tx.end()));
  EXPECT_GT(dbRatio(s.around(1500, 2), s.around(1515.625, 2)), 30.0);
  EXPECT_GT(dbRatio(s.around(1500, 2), s.around(1484.375, 2)), 30.0);
}

TEST(pskMode, reportsTheOccupiedBandwidthOfText) {
  std::mt19937 gen(7);
  std::uniform_int_distribution<int> letter('a', 'z');
  for (int32_t mode : {0, 8, 16, 1, 9, 17}) {
    psk m;
    m.setMode(mode);
    std::string text;
    for (int i = 0; i < 200; ++i) text += static_cast<char>(letter(gen));
    m.queue(text);
    const cvec tx = m.transmit(1 << 19);
    const double bw = spectrumOf(tx).occupied();
    std::cout << "PSK mode " << mode << ": 99 % occupied bandwidth " << bw << " Hz\n";
    RecordProperty("occupied_bw_mode" + std::to_string(mode), std::to_string(bw));
    // Raised-cosine keying stays within a few times the symbol rate.
    const double rate = (mode & 16) ? 125 : (mode & 8) ? 62.5 : 31.25;
    EXPECT_LT(bw, 4 * rate) << mode;
  }
}

TEST(pskMode, sendsOneSecondOfIdleAfterPttThenTheTextAndStopsAtTheTilde) {
  psk m;
  m.setPtt(true);
  pttEvents::take();
  m.queue("ee~x");
  cvec tx = m.transmit(48000);
  EXPECT_EQ(sentEvents::take(), "");
  {
    const auto steps = phaseSteps(symbolEnds(tx, 1500, 1536));
    for (std::size_t k = 1; k < steps.size(); ++k) EXPECT_EQ(steps[k], 2) << k;
  }
  const cvec more = m.transmit(1536 * 20);
  EXPECT_EQ(sentEvents::take(), "ee~");
  EXPECT_EQ(pttEvents::take(), std::vector<bool>{false});
  // Two seconds of steady carrier follow, and 'x' waits.
  const cvec tail = m.transmit(96000);
  const auto steps = phaseSteps(symbolEnds(tail, 1500, 1536));
  for (std::size_t k = 2; k + 1 < steps.size(); ++k) EXPECT_EQ(steps[k], 0) << k;
  EXPECT_EQ(sentEvents::take(), "");
  m.setPtt(true);
  m.transmit(48000 + 1536 * 20);
  EXPECT_EQ(sentEvents::take(), "x");
}

TEST(pskMode, theLastCharacterBeforeTheTildeIsEndedBeforeTheCarrier) {
  // A character ends with two reversals; the carrier after '~' must not take the second.
  for (int32_t mode : {0, 8, 16}) {
    psk m;
    m.setMode(mode);
    m.setPtt(true);
    m.queue("hello~");
    const cvec tx = m.transmit(48000 + static_cast<std::size_t>(symbolSamples(mode)) * 80 + 96000);
    fvec audio(tx.size());
    for (std::size_t i = 0; i < tx.size(); ++i) audio[i] = tx[i].real();
    EXPECT_EQ(received(mode, audio), "hello") << "mode " << mode;
  }
}

TEST(pskMode, qpskFlushesTheReceiversDecoderWithIdleBeforeTheCarrier) {
  // A receiver's Viterbi decoder gives each bit some twenty to forty symbols late: after '~' the
  // encoder's register shifts out the last character's bits, then every symbol is a reversal
  // until the carrier, 48, 64 and 128 symbols in all at 31.25, 62.5 and 125 Bd (fldigi sends 32,
  // which its own QPSK31 receiver finds too few for the last character).
  for (const auto& [mode, postamble] : {std::pair{1, 48}, std::pair{9, 64}, std::pair{17, 128}}) {
    psk m;
    m.setMode(mode);
    m.setPtt(true);
    m.queue("ee~");
    const auto n = static_cast<std::size_t>(symbolSamples(mode));
    const auto steps = phaseSteps(symbolEnds(m.transmit(48000 + n * (40 + postamble) + 48000), 1500,
                                             static_cast<int32_t>(n)));
    EXPECT_EQ(sentEvents::take(), "ee~");
    // The carrier holds its phase to the end; the move onto it may itself be a reversal.
    std::size_t carrier = steps.size();
    while (carrier > 0 && steps[carrier - 1] == 0) --carrier;
    ASSERT_GT(steps.size() - carrier, 20u) << mode;
    std::size_t reversals = 0;
    while (reversals < carrier && steps[carrier - 1 - reversals] == 2) ++reversals;
    EXPECT_GE(reversals, static_cast<std::size_t>(postamble - 5)) << mode;
    EXPECT_LE(reversals, static_cast<std::size_t>(postamble + 1)) << mode;
  }
}

// ---- Our transmit to our receive ----

TEST(pskMode, readsTheWholeOfItsOwnKeyedTransmissionsInTheSixModes) {
  // Through the channel's keyed path the release is followed by the channel's carrier tail; the
  // text ends in a character, so a lost last character shows.
  const std::string text = "cq de dl1abc k";
  for (int32_t mode : {0, 8, 16, 1, 9, 17})
    EXPECT_EQ(received(mode, keyedTransmission(mode, 1500, text)), text) << "mode " << mode;
}

TEST(pskMode, readsItsOwnSixModesAt10dBOffFrequency) {
  const std::string text = "cq cq de dl1abc pse k 0123456789";
  for (int32_t mode : {0, 8, 16, 1, 9, 17}) {
    for (int32_t offset : {-40, 0, 25, 40}) {
      const fvec clean = transmission(mode, 1500 + offset, text);
      const fvec noisy = withPassbandNoise(clean, 10.0, static_cast<unsigned>(mode * 100 + offset + 50));
      const std::string got = received(mode, noisy);
      EXPECT_EQ(editsWithin(text, got), 0u) << "mode " << mode << " offset " << offset << ": " << got;
    }
  }
}

TEST(pskMode, reportsCharacterErrorsInDeepNoise) {
  std::string text;
  std::mt19937 gen(11);
  std::uniform_int_distribution<int> letter('a', 'z');
  for (int i = 0; i < 60; ++i) text += static_cast<char>(letter(gen));
  for (int32_t mode : {0, 8, 16, 1, 9, 17}) {
    const fvec clean = transmission(mode, 1500, text);
    for (double snr : {0.0, -5.0, -10.0}) {
      const std::string got = received(mode, withPassbandNoise(clean, snr, 99));
      const double cer = static_cast<double>(editsWithin(text, got)) / static_cast<double>(text.size());
      std::cout << "PSK mode " << mode << " at " << snr << " dB: character error rate " << cer << "\n";
      RecordProperty("cer_mode" + std::to_string(mode) + "_snr" + std::to_string(static_cast<int>(snr)),
                     std::to_string(cer));
    }
  }
}

template <std::size_t I>
void detectorText(const char* t) {
  textEvents<100 + static_cast<int>(I)>::onText(t);
}

template <std::size_t... I>
std::vector<void (*)(const char*)> detectorCallbacks(std::index_sequence<I...>) {
  return {&detectorText<I>...};
}

template <std::size_t... I>
std::vector<std::string> detectorTexts(std::index_sequence<I...>) {
  return {textEvents<100 + static_cast<int>(I)>::take()...};
}

TEST(pskMode, theScanGivesEachOfThreeSignalsADetector) {
  const std::vector<std::pair<int32_t, std::string>> signals = {
      {700, "first signal at seven hundred"}, {1234, "second one near twelve"}, {2100, "third one at 2100 hz"}};
  fvec sum;
  for (const auto& [hz, text] : signals) {
    const fvec leadIn = transmission(0, hz, text);
    if (sum.size() < leadIn.size()) sum.resize(leadIn.size(), 0.0f);
    for (std::size_t i = 0; i < leadIn.size(); ++i) sum[i] += leadIn[i] / 3.0f;
  }
  psk m;
  const auto items = bankOf(m);
  ASSERT_GE(items.size(), 66u);
  const auto callbacks = detectorCallbacks(std::make_index_sequence<66>{});
  for (std::size_t i = 0; i < 66; ++i) PskDetector_bindnewChars(items[i].handle, callbacks[i]);
  m.receive(asBaseband(withNoise(sum, 0.5 / 9.0, 20.0, 3000.0, 5)));
  m.settle();
  const auto texts = detectorTexts(std::make_index_sequence<66>{});
  for (const auto& [hz, text] : signals) {
    bool found = false;
    for (std::size_t i = 0; i < 30; ++i) found = found || editsWithin(text, texts[i]) == 0;
    EXPECT_TRUE(found) << hz << " Hz: " << text;
  }
  for (auto& i : items) PskDetector_release(i.handle);
}

TEST(pskMode, aHundredSecondsOfZerosThenASignalIsDecoded) {
  const std::string text = "after the silence";
  psk m;
  m.receive(cvec(48000 * 100, vc::complexFloat(0.0f, 0.0f)));
  const fvec audio = transmission(0, 1500, text);
  const fvec audio2 = m.receive(asBaseband(withNoise(audio, 0.5, 20.0, 3000.0, 3)));
  m.settle();
  EXPECT_EQ(editsWithin(text, decodedEvents::take()), 0u);
  for (float v : audio2) ASSERT_TRUE(std::isfinite(v));
}

}  // namespace

namespace {

TEST(pskMode, refusesIndexesAndFrequenciesItCannotUseAndSurvivesAForeignBank) {
  psk m;
  PskModDemod_bindmode(m.handle, intEvents<2>::on);
  modDemod_bindtxFreq(m.handle, intEvents<8>::on);
  m.queue(std::string(100000, 'a'));
  for (int32_t index : {-1, 66, std::numeric_limits<int32_t>::max()}) {
    PskModDemod_setprimaryDetector(m.handle, index);
    m.settle();
    EXPECT_TRUE(logged("PskModDemod primaryDetector " + std::to_string(index) + " is not a detector of the bank"));
  }
  EXPECT_TRUE(intEvents<2>::take().empty());
  for (int32_t hz : {-5, 4001}) {
    m.setRxFreq(hz);
    EXPECT_TRUE(logged("PskModDemod rxFreq " + std::to_string(hz) + " refused"));
  }
  EXPECT_TRUE(intEvents<8>::take().empty());
  // A mode outside the six and a negative one: detector 0 becomes primary, mode reads 0.
  for (int32_t mode : {255, -3}) {
    m.setMode(8);
    intEvents<2>::take();
    m.setMode(mode);
    EXPECT_EQ(intEvents<2>::take(), std::vector<int32_t>{0}) << mode;
  }
  // 100 kB of text: the ring takes what fits and says how much it left out (the log is
  // flushed by the error lines above).
  EXPECT_TRUE(logged("PskModDemod.QueueText: ring full, 98977 characters left out"));
  // A detector of the front end's own, put in place of detector 0 and appended, never runs;
  // a cleared bank leaves the mode decoding nothing, and nothing fails.
  void* foreign = PskDetector_create();
  PskDetector_bindnewChars(foreign, textEvents<12>::onText);
  PskModDemod_setdets(m.handle, 0, 0, foreign);
  PskModDemod_setdets(m.handle, 3, 0, foreign);
  PskModDemod_setdets(m.handle, 7, 0, foreign);
  PskModDemod_setprimaryDetector(m.handle, 0);
  m.settle();
  const fvec audio = transmission(0, 1500, "hello there");
  m.receive(asBaseband(audio));
  m.settle();
  EXPECT_TRUE(textEvents<12>::take().empty());
  PskModDemod_setdets(m.handle, 4, 0, foreign);
  PskModDemod_setprimaryDetector(m.handle, 60);
  m.setMode(9);
  m.setRxFreq(1000);
  m.receive(asBaseband(audio));
  PskDetector_release(foreign);
}

TEST(pskMode, digitalSilenceBeforeASignalAddsNothingToItsText) {
  // Exact zeros carry no phase; were they read as reversals, the squelch would open on the
  // signal's first untrained symbols and print a stray character before the text.
  for (int32_t mode : {0, 16, 1}) {
    const std::string text = "from silence";
    fvec audio(48000 * 2, 0.0f);
    const fvec signal = transmission(mode, 1500, text, 48000);
    audio.insert(audio.end(), signal.begin(), signal.end());
    EXPECT_EQ(received(mode, audio), text) << "mode " << mode;
  }
}

TEST(pskMode, recoversFromSamplesThatAreNotNumbersAndFromFullScaleSquareWaves) {
  const std::string text = "clean again";
  const fvec audio = transmission(0, 1500, text);
  for (int kind = 0; kind < 3; ++kind) {
    psk m;
    cvec bad(48000);
    for (std::size_t i = 0; i < bad.size(); ++i) {
      const float v = kind == 0   ? std::numeric_limits<float>::quiet_NaN()
                      : kind == 1 ? (i % 2 ? 1.0f : -1.0f) * std::numeric_limits<float>::infinity()
                                  : ((i / 40) % 2 ? 1.0f : -1.0f);
      bad[i] = vc::complexFloat(v, v);
    }
    m.receive(bad);
    const fvec out = m.receive(asBaseband(withNoise(audio, 0.5, 20.0, 3000.0, 4)));
    m.settle();
    EXPECT_EQ(editsWithin(text, decodedEvents::take()), 0u) << "kind " << kind;
  }
}

}  // namespace
