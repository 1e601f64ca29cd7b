// The FM mode made and set through its exports: narrow and wide reception of liquid-dsp's
// modulator and of a stereo multiplex numpy builds (left-only and right-only programmes), the
// de-emphasis responses against the analogue curves scipy computes, and the transmitted
// deviation, pre-emphasis and CTCSS tone read back by liquid-dsp's demodulator.
#include "chain/fmModDemod.h"

#include <gtest/gtest.h>
#include <liquid/liquid.h>

#include <cmath>
#include <cstdio>
#include <limits>
#include <random>

#include "modeTestKit.h"

extern "C" {
// The exports are declared by hand with C linkage, so the linker checks only their names: a
// parameter type that differs from the definition would still build.
void* fmModDemod_create();
void fmModDemod_release(void*);
void fmModDemod_setcompression(void*, double);
void fmModDemod_setdeviation(void*, double);
void fmModDemod_setCTCSS(void*, double);
void fmModDemod_setStereo(void*, bool);
}

namespace {

using namespace vc::test;
using vc::complexFloat;

// Makes a mode through the exports and keeps a shared pointer to it beside the raw handle. The
// destructor releases the handle. A temporary lives to the end of its full expression, so
// `*fm(5000).mode` stays valid throughout the demodulateAll call it is passed to.
struct fm {
  void* handle;
  std::shared_ptr<vc::fmModDemod> mode;
  explicit fm(double deviation, bool stereo = false, double ctcss = 0, double compression = 1.0) {
    startLibraryOnce();
    handle = fmModDemod_create();
    fmModDemod_setdeviation(handle, deviation);
    fmModDemod_setStereo(handle, stereo);
    fmModDemod_setCTCSS(handle, ctcss);
    fmModDemod_setcompression(handle, compression);
    // The sets above are only queued, so nothing may read the mode before settle returns. EXPECT
    // is used because a fatal ASSERT returns, which a constructor does not allow.
    EXPECT_TRUE(settle(handle));
    mode = vc::handleAs<vc::fmModDemod>(handle);
  }
  ~fm() { fmModDemod_release(handle); }
};

// liquid-dsp's FM of a tone whose peak deviation is `peakHz`, with complex Gaussian noise.
cvec liquidFm(double toneHz, double peakHz, std::size_t n, int rate, double sigma = 0) {
  fvec message = realTone(toneHz, 1.0, n, rate);
  cvec iq(n);
  // liquid-dsp takes the deviation as a fraction of the sample rate: 2500 Hz at 48000 gives about
  // 0.052. The message peaks at 1, so this is the peak deviation.
  freqmod mod = freqmod_create(static_cast<float>(peakHz / rate));
  freqmod_modulate_block(mod, message.data(), static_cast<unsigned>(n), reinterpret_cast<liquid_float_complex*>(iq.data()));
  freqmod_destroy(mod);
  std::mt19937 rng(5);
  std::normal_distribution<float> g(0.0f, static_cast<float>(sigma));
  if (sigma > 0)
    for (auto& z : iq) z += complexFloat(g(rng), g(rng));
  return iq;
}

// liquid-dsp's discriminator, scaled so that `deviation` Hz reads 1.
fvec liquidDemod(cvec iq, double deviation) {
  fvec out(iq.size());
  // The rate is fixed, so the IQ must be at 48 kHz. With a deviation of 5000, a swing of 2500 Hz
  // reads 0.5.
  freqdem dem = freqdem_create(static_cast<float>(deviation / 48000));
  freqdem_demodulate_block(dem, reinterpret_cast<liquid_float_complex*>(iq.data()), static_cast<unsigned>(iq.size()), out.data());
  freqdem_destroy(dem);
  return out;
}

// 20 log10 |1 / (1 + j f / corner)| by scipy: the analogue first-order de-emphasis.
std::vector<double> analogueDeEmphasisDb(const std::vector<double>& hzs, double corner) {
  pythonOracle oracle;
  oracle.input(hzs);
  return oracle.run("w, h = ss.freqs([1], [1 / (2 * np.pi * " + std::to_string(corner) +
                    "), 1], worN=2 * np.pi * load(0))\nsave(20 * np.log10(abs(h)))");
}

TEST(fmMode, asksForTheRateItsDeviationNeeds) {
  // The switch to the wide rate lies at exactly 12000. NaN must go wide too, which a plain `>=
  // 12000` test would not do, while zero and negative values stay narrow.
  const struct {
    double deviation;
    int32_t rate;
  } cases[] = {{75000, 384000}, {5000, 48000}, {12000, 384000}, {11999, 48000}, {-20000, 48000},
               {std::numeric_limits<double>::quiet_NaN(), 384000}, {0, 48000}};
  for (const auto& c : cases) EXPECT_EQ(fm(c.deviation).mode->sampleRate(), c.rate) << c.deviation;

  // Once a wide block has arrived, a deviation of 0 keeps the wide rate.
  fm wide(75000);
  // One full block has to be demodulated before the zero is set: the last case above shows that an
  // unused mode with deviation 0 asks for 48000.
  demodulateAll(*wide.mode, cvec(512, complexFloat(1.0f, 0.0f)));
  fmModDemod_setdeviation(wide.handle, 0);
  ASSERT_TRUE(settle(wide.handle));
  EXPECT_EQ(wide.mode->sampleRate(), 384000);
}

TEST(fmMode, narrowReceptionOfLiquidsFmHasTheSnrAndDeEmphasisOfAVoiceChannel) {
  const std::vector<double> tones = {600, 1200, 2400};
  std::vector<fvec> outputs;
  // Each tone gets a fresh mode, so no filter state carries over from the one before.
  for (const double hz : tones) outputs.push_back(demodulateAll(*fm(5000).mode, liquidFm(hz, 2500, 48000, 48000)));
  std::vector<double> levels;
  for (const auto& f : fitTones(outputs, tones, 48000, 4096)) levels.push_back(20 * std::log10(f.amplitude));
  const auto analogue = analogueDeEmphasisDb(tones, 300);
  // Levels are taken relative to the first tone, which cancels the receiver's overall gain. With
  // the 300 Hz corner the analogue curve falls 5.3 dB from 600 to 1200 Hz and 11.1 dB from 600 to
  // 2400 Hz.
  for (std::size_t k = 1; k < tones.size(); ++k) {
    std::printf("narrow de-emphasis %g Hz: %.2f dB (analogue %.2f dB)\n", tones[k], levels[k] - levels[0],
                analogue[k] - analogue[0]);
    EXPECT_NEAR(levels[k] - levels[0], analogue[k] - analogue[0], 1.5) << tones[k];
  }

  fm m(5000);
  // The band-pass keeps 16 of the 48 kHz of noise, while the signal, about 7 kHz wide by Carson's
  // rule, passes whole.
  const fvec out = demodulateAll(*m.mode, channelFilter(liquidFm(1000, 2500, 48000, 48000, 0.05), -8000, 8000, 48000));
  const toneFit fit = fitTone(out, 1000, 48000, 4096);
  std::printf("narrow FM from liquid, CNR 23 dB in 48 kHz: audio SNR %.1f dB\n", fit.snrDb);
  EXPECT_GT(fit.snrDb, 30);
}

TEST(fmMode, wideMonoReceptionFollowsTheFiftyMicrosecondDeEmphasisOnBothChannels) {
  const std::vector<double> tones = {400, 1000, 3000, 6000, 10000};
  std::vector<fvec> lefts;
  for (const double hz : tones) {
    const fvec out = demodulateAll(*fm(75000).mode, liquidFm(hz, 30000, 384000 / 2, 384000));
    // Half a second is 375 blocks. Each 512 IQ samples become 64 stereo frames, an eighth of the
    // rate, hence 128 interleaved floats.
    ASSERT_EQ(out.size(), 384000 / 2 / 512 * 128);
    lefts.push_back(channelOf(out, 0));
    // Without stereo the two channels must be identical sample for sample, so no tolerance is
    // given.
    ASSERT_EQ(lefts.back(), channelOf(out, 1));
  }
  std::vector<double> levels;
  for (const auto& f : fitTones(lefts, tones, 48000, 2048)) levels.push_back(20 * std::log10(f.amplitude));
  // 50 microseconds puts the corner at about 3183 Hz, so 10 kHz should lie some 10.3 dB below 400
  // Hz.
  const auto analogue = analogueDeEmphasisDb(tones, 1 / (2 * M_PI * 50e-6));
  for (std::size_t k = 1; k < tones.size(); ++k) {
    std::printf("wide de-emphasis %g Hz: %.2f dB (50 us: %.2f dB)\n", tones[k], levels[k] - levels[0], analogue[k] - analogue[0]);
    EXPECT_NEAR(levels[k] - levels[0], analogue[k] - analogue[0], 3.0) << tones[k];
  }
}

// numpy's FM broadcast multiplex at 384 kHz with 75 kHz deviation: 90% programme, (L+R)/2 plus
// (L-R)/2 on the 38 kHz subcarrier, and a 10% pilot at 19 kHz (plus an offset) in phase with it.
cvec stereoMultiplex(double left, double right, double seconds, double pilotOffset = 0) {
  // The cumulative sum turns frequency into phase, and a multiplex value of 1 means 75 kHz. The
  // subcarrier is twice the pilot's phase, so an offset of 12 Hz moves it by 24 Hz and a receiver
  // has to follow the pilot to separate the channels.
  pythonOracle oracle;
  const auto iq = oracle.runComplex(
      "fs = 384000; t = np.arange(int(fs * " + std::to_string(seconds) + ")) / fs\n"
      "tone = np.sin(2 * np.pi * 1000 * t)\n"
      "L = " + std::to_string(left) + " * tone; R = " + std::to_string(right) + " * tone\n"
      "p = 2 * np.pi * (19000 + " + std::to_string(pilotOffset) + ") * t\n"
      "m = 0.9 * ((L + R) / 2 + (L - R) / 2 * np.sin(2 * p)) + 0.1 * np.sin(p)\n"
      "save(np.exp(2j * np.pi * 75000 * np.cumsum(m) / fs))");
  cvec out;
  for (const auto& z : iq) out.emplace_back(static_cast<float>(z.real()), static_cast<float>(z.imag()));
  return out;
}

TEST(fmMode, wideStereoLocksToThePilotAndSendsLeftFirst) {
  const struct {
    const char* what;
    double left, right;
    int loud;  // the channel that carries the programme: 0 left, 1 right
    double pilotOffset;
  } cases[] = {{"left only", 1, 0, 0, 0}, {"right only", 0, 1, 1, 0}, {"left only, pilot 12 Hz high", 1, 0, 0, 12},
               {"right only, pilot 12 Hz low", 0, 1, 1, -12}};
  for (const auto& c : cases) {
    fm m(75000, true);
    const fvec out = demodulateAll(*m.mode, stereoMultiplex(c.left, c.right, 1.0, c.pilotOffset));
    // The second half second: the loop has long locked.
    const auto fits = fitTones({channelOf(out, c.loud), channelOf(out, 1 - c.loud)}, {1000, 1000}, 48000, 24000);
    const double loud = fits[0].amplitude, quiet = fits[1].amplitude;
    const double separation = 20 * std::log10(loud / quiet);
    std::printf("stereo %s: separation %.1f dB\n", c.what, separation);
    EXPECT_GT(separation, 40) << c.what;
  }
}

TEST(fmMode, transmitsTheDeviationAndPreEmphasisLiquidReadsBack) {
  // Quiet tones stay below the clipper: the equaliser's pre-emphasis shows as it is.
  const std::vector<double> tones = {600, 2400};
  std::vector<fvec> outputs;
  for (const double hz : tones) {
    fm m(5000, false, 0, 0.25);
    const cvec tx = modulateAll(*m.mode, realTone(hz, 0.05, 40 * 512, 48000));
    // FM carries everything in the phase, so the magnitude must stay constant whatever the audio
    // does.
    for (const auto& z : tx) ASSERT_NEAR(std::abs(z), 0.99f, 1e-5f);
    outputs.push_back(liquidDemod(tx, 5000));
  }
  std::vector<double> levels;
  for (const auto& f : fitTones(outputs, tones, 48000, 8192)) levels.push_back(20 * std::log10(f.amplitude));
  const auto analogue = analogueDeEmphasisDb(tones, 300);
  // Pre-emphasis is the inverse of the analogue fall, hence the minus sign: 2400 Hz should come
  // out about 11.1 dB above 600 Hz.
  EXPECT_NEAR(levels[1] - levels[0], -(analogue[1] - analogue[0]), 1.5);

  // A loud tone is clipped and limited: its peak deviation stays within the setting.
  fm loud(5000);
  // Here 1 stands for 5000 Hz, so the bounds below ask for a fitted tone between 4000 and 5000 Hz
  // of deviation.
  const fvec back = liquidDemod(modulateAll(*loud.mode, realTone(1000, 1.0, 40 * 512, 48000)), 5000);
  const toneFit fit = fitTone(back, 1000, 48000, 8192);
  EXPECT_GT(fit.amplitude, 0.8);
  EXPECT_LT(fit.amplitude, 1.0);
}

TEST(fmMode, narrowTransmissionComesBackFlatThroughItsOwnReceiver) {
  const std::vector<double> tones = {600, 1200, 2400};
  std::vector<fvec> outputs;
  for (const double hz : tones) {
    fm tx(5000, false, 0, 0.25);
    // No analogue curve is needed: the transmitter's rise and the receiver's fall must cancel,
    // leaving all tones within 1 dB of the first.
    outputs.push_back(demodulateAll(*fm(5000).mode, modulateAll(*tx.mode, realTone(hz, 0.05, 40 * 512, 48000))));
  }
  std::vector<double> levels;
  for (const auto& f : fitTones(outputs, tones, 48000, 8192)) levels.push_back(20 * std::log10(f.amplitude));
  for (std::size_t k = 1; k < tones.size(); ++k) EXPECT_NEAR(levels[k], levels[0], 1.0) << tones[k];
}

TEST(fmMode, sendsTheCtcssToneAtItsFrequencyAndLevel) {
  fm m(5000, false, 100);
  // A silent microphone leaves the CTCSS tone as the only modulation.
  const cvec tx = modulateAll(*m.mode, fvec(100 * 512, 0.0f));
  const fvec back = liquidDemod(tx, 5000);
  pythonOracle oracle;
  oracle.input(fvec(back.begin() + 8192, back.end()));
  // The strongest line of the zero-padded spectrum and its amplitude.
  const auto r = oracle.run(
      "x = load(0); x = x - np.mean(x); n = 1 << 22\n"
      "X = np.abs(np.fft.rfft(x * np.hanning(len(x)), n)); k = np.argmax(X)\n"
      "save([k * 48000 / n, 2 * X[k] / np.sum(np.hanning(len(x)))])");
  std::printf("CTCSS: %.3f Hz at %.4f of the deviation\n", r[0], r[1]);
  EXPECT_NEAR(r[0], 100.0, 0.05);
  // 0.1 of the deviation, with the whole modulation then scaled by 0.85.
  EXPECT_NEAR(r[1], 0.085, 0.002);
}

TEST(fmMode, samplesThatAreNotNumbersAndANoughtDeviationLeaveNoLastingFault) {
  const float nan = std::numeric_limits<float>::quiet_NaN();
  for (const bool wide : {false, true}) {
    fm m(wide ? 75000 : 5000, wide);
    cvec iq = wide ? stereoMultiplex(1, 0, 1.0) : liquidFm(1000, 2500, 96000, 48000);
    // Both bad samples fall in the second block. Output may suffer for a while, but a NaN kept in
    // a filter or loop would last, so only the second half is checked.
    iq[1000] = complexFloat(nan, 0.0f);
    iq[1001] = complexFloat(std::numeric_limits<float>::infinity(), nan);
    const fvec out = demodulateAll(*m.mode, iq);
    for (std::size_t i = out.size() / 2; i < out.size(); ++i) ASSERT_TRUE(std::isfinite(out[i])) << wide << " " << i;
    if (wide) {
      const auto fits = fitTones({channelOf(out, 0), channelOf(out, 1)}, {1000, 1000}, 48000, 24000);
      // A factor of 100 is 40 dB, the separation asked of undisturbed stereo, so the pilot lock
      // must have recovered as well.
      EXPECT_GT(fits[0].amplitude, 100 * fits[1].amplitude);
    }
  }

  fm nought(0);
  // With no bad input here, every output sample has to be finite from the first block on.
  for (const float v : demodulateAll(*nought.mode, liquidFm(1000, 2500, 4096, 48000))) ASSERT_TRUE(std::isfinite(v));

  fm tx(5000);
  fvec mic = realTone(1000, 0.5, 16 * 512, 48000);
  mic[100] = nan;
  const cvec sent = modulateAll(*tx.mode, mic);
  // The NaN sits in the first block and checking starts at the thirteenth, which leaves eleven
  // blocks to recover.
  for (std::size_t i = 12 * 512; i < sent.size(); ++i) ASSERT_NEAR(std::abs(sent[i]), 0.99f, 1e-5f) << i;
}

}  // namespace
