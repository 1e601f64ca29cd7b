// The SSB mode made and set through its exports: the sideband it hears behind the channel's
// band-pass and the sideband it sends, each measured in dB by numpy from sox's and liquid-dsp's
// signals, the speech processor's ceiling and the microphone equaliser.
#include "chain/ssbModDemod.h"

#include <gtest/gtest.h>
#include <liquid/liquid.h>

#include <cmath>
#include <cstdio>
#include <limits>
#include <random>

#include "eventually.h"
#include "modeTestKit.h"

extern "C" {
void* ssbModDemod_create();
void ssbModDemod_release(void*);
void ssbModDemod_setcompression(void*, double);
void ssbModDemod_setUseMicEQ(void*, bool);
}

namespace {

using namespace vc::test;
using vc::complexFloat;

struct ssb {
  void* handle;
  std::shared_ptr<vc::ssbModDemod> mode;
  explicit ssb(double compression = 1.0, bool useMicEq = true) {
    startLibraryOnce();
    handle = ssbModDemod_create();
    ssbModDemod_setcompression(handle, compression);
    ssbModDemod_setUseMicEQ(handle, useMicEq);
    EXPECT_TRUE(settle(handle));
    mode = vc::handleAs<vc::ssbModDemod>(handle);
  }
  ~ssb() { ssbModDemod_release(handle); }
};

struct sideband {
  const char* name;
  int low, high;  // the channel's filter edges
  double wanted;  // a tone on this side
};

const std::vector<sideband> sidebands = {{"upper", 300, 2700, 1000}, {"lower", -2700, -300, -1000}};

TEST(ssbMode, hearsTheChosenSidebandAndRejectsTheOtherBehindTheChannelFilter) {
  ssb m;
  for (const auto& s : sidebands) {
    const auto hear = [&](double hz) {
      return demodulateAll(*m.mode, channelFilter(soxTone(hz, 1.0, 48000), s.low, s.high, 48000));
    };
    const auto fits = fitTones({hear(s.wanted), hear(-s.wanted)}, {1000, 1000}, 48000, 4096);
    const toneFit wanted = fits[0], unwanted = fits[1];
    const double rejection = 20 * std::log10(wanted.amplitude / unwanted.amplitude);
    std::printf("receive %s sideband: rejection %.1f dB, SNR %.1f dB\n", s.name, rejection, wanted.snrDb);
    // The real part of a quadrature tone of amplitude 0.5 at the band's centre.
    EXPECT_NEAR(wanted.amplitude, 0.5, 0.01) << s.name;
    EXPECT_GT(wanted.snrDb, 80) << s.name;
    EXPECT_GT(rejection, 100) << s.name;
  }
}

TEST(ssbMode, bringsLiquidsUpperSidebandToneOutAtItsFrequencyWithTheSnrOfTheBand) {
  ssb m;
  const std::size_t n = 48000;
  std::vector<float> audio = realTone(1500, 1.0, n, 48000);
  cvec iq(n);
  ampmodem am = ampmodem_create(1.0f, LIQUID_AMPMODEM_USB, 1);
  ampmodem_modulate_block(am, audio.data(), static_cast<unsigned>(n), reinterpret_cast<liquid_float_complex*>(iq.data()));
  ampmodem_destroy(am);
  const double amplitude = std::abs(iq[n / 2]);
  const double sigma = 0.01;
  std::mt19937 rng(7);
  std::normal_distribution<float> g(0.0f, static_cast<float>(sigma));
  for (auto& z : iq) z += complexFloat(g(rng), g(rng));

  const fvec out = demodulateAll(*m.mode, channelFilter(iq, 300, 2700, 48000));
  const toneFit fit = fitTone(out, 1500, 48000, 4096);
  // The noise that passes: both components over the 2400 Hz band, half of it in the real part.
  const double expectedSnr = 10 * std::log10((amplitude * amplitude / 2) / (sigma * sigma * 2400.0 / 48000.0));
  std::printf("liquid USB at 1500 Hz: SNR %.1f dB (band %.1f dB)\n", fit.snrDb, expectedSnr);
  EXPECT_NEAR(fit.amplitude, amplitude, 0.02 * amplitude);
  EXPECT_GT(fit.snrDb, expectedSnr - 1.5);
}

TEST(ssbMode, sendsOnTheSidebandOfTheTransmitFilterAndSuppressesTheOther) {
  for (const auto& s : sidebands) {
    ssb m;
    m.mode->setTxFilter(s.low < 0 ? -2800 : 150, s.low < 0 ? -150 : 2800);
    const cvec tx = modulateAll(*m.mode, realTone(1000, 0.3, 48 * 512, 48000));
    const auto levels = complexTonesDb(tx, {s.wanted, -s.wanted}, 48000, 8192);
    std::printf("transmit %s sideband: %.1f dB wanted, rejection %.1f dB\n", s.name, levels[0], levels[0] - levels[1]);
    // 0.3 at the microphone is 0.15 on one side, doubled by the drive, times the limiter's 0.94.
    EXPECT_NEAR(levels[0], 20 * std::log10(0.3 * 0.94), 0.3) << s.name;
    EXPECT_GT(levels[0] - levels[1], 100) << s.name;
  }
}

TEST(ssbMode, loudSpeechNeverLeavesAboveTheLimiterCeilingAndNoDriveSendsNothing) {
  ssb loud(8.0);
  loud.mode->setTxFilter(150, 2800);
  std::mt19937 rng(3);
  std::normal_distribution<float> g(0.0f, 2.0f);
  fvec mic(64 * 512);
  for (auto& x : mic) x = g(rng);
  float peak = 0;
  for (const auto& z : modulateAll(*loud.mode, mic)) peak = std::max(peak, std::abs(z));
  EXPECT_LE(peak, 0.94f * 1.0001f);
  EXPECT_GT(peak, 0.5f);

  ssb silent(0.0);
  silent.mode->setTxFilter(150, 2800);
  for (const auto& z : modulateAll(*silent.mode, mic)) ASSERT_EQ(z, complexFloat(0.0f, 0.0f));
}

// ---- The microphone equaliser ----

class ssbEqualiser : public ::testing::Test {
 protected:
  // What a quiet tone on the mode's own side makes it send.
  static cvec sent(vc::ssbModDemod& mode, double hz) {
    return modulateAll(mode, realTone(std::fabs(hz), 0.05, 40 * 512, 48000));
  }
  void setPoint(std::size_t index, double gain) { root.setPoint(index, gain); }

  equaliserRoot root;
};

TEST_F(ssbEqualiser, shapesEitherSidebandByTheCurveFromTheNextTransmitFilterOn) {
  for (const auto& s : sidebands) {
    const int low = s.low < 0 ? -2800 : 150, high = s.low < 0 ? -150 : 2800;
    const double hz = s.low < 0 ? -1800 : 1800;
    setPoint(6, 1.0);
    ssb flat(0.25);
    ssb shaped(0.25);
    flat.mode->setTxFilter(low, high);
    shaped.mode->setTxFilter(low, high);
    setPoint(6, 4.0);
    std::vector<cvec> signals;
    signals.push_back(sent(*flat.mode, hz));
    // A change of the points waits for the next transmit filter.
    signals.push_back(sent(*shaped.mode, hz));
    shaped.mode->setTxFilter(low, high);
    signals.push_back(sent(*shaped.mode, hz));
    // Switched off, the next transmit filter is flat again.
    ssbModDemod_setUseMicEQ(shaped.handle, false);
    ASSERT_TRUE(settle(shaped.handle));
    shaped.mode->setTxFilter(low, high);
    signals.push_back(sent(*shaped.mode, hz));

    const auto levels = complexTonesDb(signals, {hz}, 48000, 8192);
    EXPECT_NEAR(levels[1][0], levels[0][0], 0.01) << s.name << ": before the transmit filter is set";
    EXPECT_NEAR(levels[2][0] - levels[0][0], curveGainDb(hz, 4.0), 0.3) << s.name << ": shaped";
    EXPECT_NEAR(levels[3][0], levels[0][0], 0.1) << s.name << ": switched off";
  }
}

// ---- Bad input ----

TEST(ssbMode, survivesSamplesThatAreNotNumbersAndEdgesOutOfOrder) {
  ssb m;
  const float nan = std::numeric_limits<float>::quiet_NaN();
  const struct {
    const char* what;
    int low, high;
  } edges[] = {{"low above high", 2800, 150},
               {"beyond Nyquist", 20000, 40000},
               {"equal", 1000, 1000},
               {"at the integer limits", std::numeric_limits<int>::max(), std::numeric_limits<int>::min()}};
  for (const auto& e : edges) {
    m.mode->setTxFilter(e.low, e.high);
    fvec mic = realTone(1000, 0.5, 4 * 512, 48000);
    mic[700] = nan;
    mic[701] = std::numeric_limits<float>::infinity();
    modulateAll(*m.mode, mic);
    m.mode->setTxFilter(150, 2800);
    // The bad samples pass through the filters' histories (4 + 1 and 3 + 1 blocks) and are gone.
    const cvec tx = modulateAll(*m.mode, realTone(1000, 0.5, 12 * 512, 48000));
    for (std::size_t i = 8 * 512; i < tx.size(); ++i)
      ASSERT_TRUE(std::isfinite(tx[i].real()) && std::isfinite(tx[i].imag())) << e.what << " " << i;
  }
  // Edges are held to the transmit side's Nyquist frequency, so its margins cannot overflow.
  EXPECT_TRUE(eventually([] {
    return readFile(tempLogPathForUnit("modes")).find("ssbModDemod setTxFilter 2147483647 -2147483648 clamped to 24000 -24000") !=
           std::string::npos;
  }));
}

}  // namespace
