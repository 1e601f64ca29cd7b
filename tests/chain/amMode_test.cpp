// The AM mode made and set through its exports: envelope reception of liquid-dsp's modulator
// with a measured SNR, and the transmitted carrier and audio measured by numpy.
#include "chain/amModDemod.h"

#include <gtest/gtest.h>
#include <liquid/liquid.h>

#include <cmath>
#include <cstdio>
#include <limits>
#include <random>

#include "modeTestKit.h"

extern "C" {
void* amModDemod_create();
void amModDemod_release(void*);
void amModDemod_setcompression(void*, double);
}

namespace {

using namespace vc::test;
using vc::complexFloat;

struct am {
  void* handle;
  std::shared_ptr<vc::amModDemod> mode;
  explicit am(double compression = 1.0) {
    startLibraryOnce();
    handle = amModDemod_create();
    amModDemod_setcompression(handle, compression);
    EXPECT_TRUE(settle(handle));
    mode = vc::handleAs<vc::amModDemod>(handle);
  }
  ~am() { amModDemod_release(handle); }
};

// liquid-dsp's double-sideband AM with carrier of a 1 kHz tone, with complex Gaussian noise.
cvec liquidAm(std::size_t n, float index, double sigma) {
  fvec audio = realTone(1000, 1.0, n, 48000);
  cvec iq(n);
  ampmodem mod = ampmodem_create(index, LIQUID_AMPMODEM_DSB, 0);
  ampmodem_modulate_block(mod, audio.data(), static_cast<unsigned>(n), reinterpret_cast<liquid_float_complex*>(iq.data()));
  ampmodem_destroy(mod);
  std::mt19937 rng(11);
  std::normal_distribution<float> g(0.0f, static_cast<float>(sigma));
  for (auto& z : iq) z += complexFloat(g(rng), g(rng));
  return iq;
}

fvec magnitudes(const cvec& iq) {
  fvec m;
  for (const auto& z : iq) m.push_back(std::abs(z));
  return m;
}

TEST(amMode, hearsTheEnvelopeOfLiquidsAmWithTheSnrOfTheChannelBand) {
  am m;
  const double sigma = 0.005;
  const cvec clean = liquidAm(48000, 0.5f, 0);
  const cvec noisy = liquidAm(48000, 0.5f, sigma);
  const fvec out = demodulateAll(*m.mode, channelFilter(noisy, -3000, 3000, 48000));
  const auto fits = fitTones({magnitudes(clean), out}, {1000, 1000}, 48000, 4096);
  const toneFit envelope = fits[0], fit = fits[1];
  // The in-phase half of the noise the 6 kHz channel band lets through reaches the envelope.
  const double expectedSnr =
      10 * std::log10((envelope.amplitude * envelope.amplitude / 2) / (sigma * sigma * 6000.0 / 48000.0));
  std::printf("AM from liquid: SNR %.1f dB (band %.1f dB)\n", fit.snrDb, expectedSnr);
  EXPECT_NEAR(fit.amplitude, envelope.amplitude, 0.02 * envelope.amplitude);
  EXPECT_GT(fit.snrDb, expectedSnr - 1.5);
}

TEST(amMode, samplesThatAreNotNumbersDoNotStayInTheCarrierTracker) {
  am m;
  const cvec clean = liquidAm(16 * 512, 0.5f, 0);
  cvec iq = clean;
  iq[600] = complexFloat(std::numeric_limits<float>::quiet_NaN(), 0.0f);
  iq[601] = complexFloat(std::numeric_limits<float>::infinity(), 1.0f);
  const fvec out = demodulateAll(*m.mode, iq);
  for (const float v : out) ASSERT_TRUE(std::isfinite(v));
  const auto fits = fitTones({out, demodulateAll(*am().mode, clean)}, {1000, 1000}, 48000, 4096);
  EXPECT_NEAR(fits[0].snrDb, fits[1].snrDb, 0.1);
}

TEST(amMode, sendsTheAudioOnTheInPhaseSideOfAFixedCarrier) {
  am m;
  const cvec silence = modulateAll(*m.mode, fvec(16 * 512, 0.0f));
  // Once the filters have flushed: the carrier of magnitude 0.5 at 45 degrees, exactly.
  for (std::size_t i = 8 * 512; i < silence.size(); ++i)
    ASSERT_EQ(silence[i], complexFloat(0.35355339f, 0.35355339f)) << i;

  am quiet;
  const cvec tx = modulateAll(*quiet.mode, realTone(1000, 0.2, 48 * 512, 48000));
  cvec inPhase, quadrature;
  for (const auto& z : tx) {
    inPhase.emplace_back(z.real(), 0.0f);
    quadrature.emplace_back(z.imag(), 0.0f);
  }
  const auto levels = complexTonesDb({inPhase, quadrature}, {1000, 0}, 48000, 8192);
  // 0.2 at the microphone is 0.1 on the positive side of the equaliser, doubled by the drive,
  // times the limiter's 0.97 and the audio weight 0.48; a real tone shows half of it per side.
  EXPECT_NEAR(levels[0][0], 20 * std::log10(0.2 * 0.97 * 0.48 / 2), 0.3);
  EXPECT_NEAR(levels[0][1], 20 * std::log10(0.35355339), 0.01);
  EXPECT_LT(levels[1][0], -100);
  EXPECT_NEAR(levels[1][1], 20 * std::log10(0.35355339), 0.01);
}

TEST(amMode, itsOwnTransmissionComesBackThroughItsReceiver) {
  am tx;
  am rx;
  const cvec sent = modulateAll(*tx.mode, realTone(1000, 0.2, 48 * 512, 48000));
  const toneFit fit = fitTone(demodulateAll(*rx.mode, sent), 1000, 48000, 8192);
  std::printf("AM round trip: SNR %.1f dB\n", fit.snrDb);
  // Audio on the in-phase side of a carrier at 45 degrees bends the envelope: its second
  // harmonic stays near 30 dB down at this level.
  EXPECT_GT(fit.snrDb, 25);
}

TEST(amMode, theEqualiserPassesNothingBelow300HzAndNoDriveSendsTheBareCarrier) {
  am m;
  am none(0.0);
  const cvec low = modulateAll(*m.mode, realTone(150, 0.2, 48 * 512, 48000));
  const cvec mid = modulateAll(*am().mode, realTone(1000, 0.2, 48 * 512, 48000));
  const cvec bare = modulateAll(*none.mode, realTone(1000, 0.2, 48 * 512, 48000));
  const auto levels = complexTonesDb({low, mid}, {150, 1000}, 48000, 8192);
  EXPECT_LT(levels[0][0], levels[1][1] - 60);
  for (std::size_t i = 8 * 512; i < bare.size(); ++i) ASSERT_EQ(bare[i], complexFloat(0.35355339f, 0.35355339f));
}

TEST(amMode, followsAChangeOfTheEqualiserPointsAtTheNextTransmitBlock) {
  equaliserRoot root;
  am flat;
  am shaped;
  const fvec mic = realTone(1800, 0.05, 40 * 512, 48000);
  modulateAll(*shaped.mode, fvec(512, 0.0f));
  root.setPoint(6, 4.0);
  const auto levels = complexTonesDb({modulateAll(*flat.mode, mic), modulateAll(*shaped.mode, mic)}, {1800}, 48000, 8192);
  // flat was made before the change too, but builds its taps at its first block, after it.
  EXPECT_NEAR(levels[0][0], levels[1][0], 0.01);
  root.setPoint(6, 1.0);
  const auto back = complexTonesDb({modulateAll(*am().mode, mic), modulateAll(*shaped.mode, mic)}, {1800}, 48000, 8192);
  EXPECT_NEAR(levels[1][0] - back[0][0], curveGainDb(1800, 4.0), 0.3);
  EXPECT_NEAR(back[1][0], back[0][0], 0.05);
}

}  // namespace
