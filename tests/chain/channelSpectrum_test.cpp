// A channel's spectra as the front end receives them through newSpectrum: span, peak bin, the
// parts outside the IQ band, zoom in and out, wideband fill, overlap, averaging and throttling.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <limits>

#include "channelRig.h"
#include "chain/channelPlan.h"
#include "pythonOracle.h"

namespace {

using vc::complexFloat;
using vc::test::channelRig;
using vc::test::heard;
using vc::test::toneIQ;

constexpr double nan = std::numeric_limits<double>::quiet_NaN();

TEST(spectrumPlan, zoomLimitsRoundingAveragingAndOverlap) {
  const std::vector<std::pair<int32_t, int32_t>> maxZoom = {
      {48000, 64}, {384000, 512}, {1536000, 2048}, {2000000, 4096}, {8000000, 16384},
      {10000000, 16384}, {44100, 1}, {0, 1}, {-5, 1}};
  for (const auto& [rate, zoom] : maxZoom) EXPECT_EQ(vc::spectrumMaxZoom(rate), zoom) << rate;

  struct zoomCase {
    double requested;
    int32_t rate;
    double used;
  };
  const std::vector<zoomCase> zooms = {
      {1.0, 48000, 1.0},   {0.0, 48000, 1.0},      {-2.0, 48000, 1.0}, {nan, 48000, 1.0},
      {3.0, 48000, 2.0},   {1.5, 48000, 1.0},      {100.0, 48000, 64.0}, {1000.0, 384000, 512.0},
      {300.0, 250000, 256.0}, {4.0, 44100, 1.0},   {0.5, 48000, 0.5},  {1e-9, 48000, 1.0 / 1024}};
  for (const auto& c : zooms) EXPECT_EQ(vc::spectrumZoom(c.requested, c.rate), c.used) << c.requested << " at " << c.rate;

  EXPECT_EQ(vc::spectrumAverageCount(2000000, 1.0), 8);
  EXPECT_EQ(vc::spectrumAverageCount(2000000, 4.0), 2);
  EXPECT_EQ(vc::spectrumAverageCount(384000, 1.0), 1);
  EXPECT_EQ(vc::spectrumAverageCount(10000000, 0.5), 40);

  EXPECT_EQ(vc::spectrumOverlap(false, 4.0, 3), 1);
  EXPECT_EQ(vc::spectrumOverlap(true, 1.0, 2), 4);
  EXPECT_EQ(vc::spectrumOverlap(true, 1.0, 0), 1);
  EXPECT_EQ(vc::spectrumOverlap(true, 1.0, -3), 1);
  EXPECT_EQ(vc::spectrumOverlap(true, 4.0, 0), 2);
  EXPECT_EQ(vc::spectrumOverlap(true, 64.0, 6), 1024);
  EXPECT_EQ(vc::spectrumOverlap(true, 1.0, 40), 1024);
}

struct spanCase {
  const char* name;
  int32_t rate;
  double zoom;
  int64_t specOffset;
  double tone;  // Hz from the receiver's centre
  double halfSpan;
  int64_t firstInBand, lastInBand;  // display bins the IQ band covers, the rest reads 1e-20
};

// Spectra on screen: span around the spectrum centre, the tone's bin, the bins outside the band.
TEST(channelSpectrum, spansPeaksAndBandEdges) {
  const std::vector<spanCase> cases = {
      {"zoom 1", 48000, 1.0, 0, 6000, 24000, 0, 2047},
      {"zoom 1, centre moved", 48000, 1.0, 9375, 6000, 24000, 0, 1648},
      {"zoom 4", 384000, 4.0, 0, 6000, 48000, 0, 2047},
      {"zoom 3 is 2", 48000, 3.0, 0, -3000, 12000, 0, 2047},
      {"zoom 0.5", 384000, 0.5, 0, 6000, 384000, 512, 1536},
      {"zoom 0 is 1", 48000, 0.0, 0, 6000, 24000, 0, 2047},
      {"44.1 kHz", 44100, 1.0, 0, 6000, 22050, 0, 2047},
      {"44.1 kHz zoom 4 is 1", 44100, 4.0, 0, 6000, 22050, 0, 2047},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    channelRig rig(c.rate);
    vtrx_setforegroundDisplay(rig.h, true);
    vtrx_setspecZoom(rig.h, c.zoom);
    vtrx_setspecOffset(rig.h, c.specOffset);
    rig.settle();
    const int64_t centre = rig.centre();
    const auto perSpectrum = static_cast<std::size_t>(2048 * std::max(1.0, vc::spectrumZoom(c.zoom, c.rate)));
    rig.feed(toneIQ(perSpectrum * 3, c.tone, 0.5, c.rate, 1e-6));
    ASSERT_GE(heard::now().spectra.size(), 2u);
    // The first spectrum may still be centred where the channel started.
    const auto& s = heard::now().spectra.back();
    const double specFreq = static_cast<double>(centre + c.specOffset);
    EXPECT_EQ(s.start, specFreq - c.halfSpan);
    EXPECT_EQ(s.end, specFreq + c.halfSpan);
    EXPECT_EQ(s.rate, c.rate);
    ASSERT_EQ(s.bins.size(), 2048u);
    const double binWidth = 2 * c.halfSpan / 2048;
    const auto peak = std::max_element(s.bins.begin(), s.bins.end()) - s.bins.begin();
    const double expectedBin = (static_cast<double>(centre) + c.tone - s.start) / binWidth;
    EXPECT_NEAR(static_cast<double>(peak), expectedBin, 1.0);
    for (int64_t i = 0; i < 2048; ++i) {
      const bool inBand = i >= c.firstInBand && i <= c.lastInBand;
      if (inBand) {
        ASSERT_GT(s.bins[static_cast<std::size_t>(i)], 1e-15f) << i;
      } else {
        ASSERT_EQ(s.bins[static_cast<std::size_t>(i)], 1e-20f) << i;
      }
    }
  }
}

// The whole zoom-1 spectrum against numpy: the windowed 2048-point FFT's power, scaled by
// 10 / 2048², negative frequencies first. The first spectrum of a new channel is still centred
// on the frequency the channel had before its radio tuned it; the second is compared.
TEST(channelSpectrum, zoomOneAgainstNumpy) {
  channelRig rig(48000);
  vtrx_setforegroundDisplay(rig.h, true);
  rig.settle();
  auto iq = toneIQ(4096, 5000, 0.3, 48000, 1e-4);
  const auto other = toneIQ(4096, -11000, 0.02, 48000);
  for (std::size_t i = 0; i < iq.size(); ++i) iq[i] += other[i];
  rig.feed(iq);
  ASSERT_EQ(heard::now().spectra.size(), 2u);
  vc::test::pythonOracle oracle;
  oracle.input(std::vector<complexFloat>(iq.begin() + 2048, iq.end()));
  const auto expected = oracle.run(R"(
x = loadc(0)
t = 2 * np.pi * (np.arange(2048) + 0.5) / 2048
c = [0.27105140069342, -0.43329793923448, 0.21812299954311, -0.06592544638803,
     0.01081174209837, -0.00077658482522, 0.00001388721735]
w = sum(c[k] * np.cos(k * t) for k in range(7))
P = np.abs(np.fft.fft(x * w)) ** 2 * 10 / 2048 ** 2 + 1e-38
save(np.fft.fftshift(P))
)");
  EXPECT_EQ(heard::now().spectra[1].start, 7100000.0 - 24000);
  const auto& got = heard::now().spectra[1].bins;
  for (std::size_t i = 0; i < 2048; ++i) ASSERT_NEAR(got[i], expected[i], 1e-3 * expected[i] + 1e-12) << i;
}

// Zoomed out, the bins beyond the IQ band show the radio's wideband samples: a real FFT of
// 2048 windowed samples, bin h = frequency × 1024 / Nyquist, scaled by 10 / 1024².
TEST(channelSpectrum, zoomOutFillsFromTheWidebandSamples) {
  channelRig rig(384000);
  vtrx_setforegroundDisplay(rig.h, true);
  vtrx_setspecZoom(rig.h, 0.5);
  rig.settle();
  const double nyquist = 30720000.0;
  std::vector<float> wide(2048);
  for (std::size_t i = 0; i < wide.size(); ++i)
    wide[i] = static_cast<float>(0.5 * std::cos(2 * M_PI * 226.0 * static_cast<double>(i) / 2048));  // 6.78 MHz
  vc::buff<float> wideband(2048);
  std::copy(wide.begin(), wide.end(), wideband.begin());
  vc::buff<complexFloat> chunk(4096, complexFloat(0.001f, 0.0f));
  for (int i = 0; i < 3; ++i) {
    rig.onChannel([&] { rig.channel->processRxChunk(chunk, 7100000, 384000, wideband, nyquist, 0); });
    rig.drain();
  }
  ASSERT_FALSE(heard::now().spectra.empty());
  const auto& s = heard::now().spectra.back();
  vc::test::pythonOracle oracle;
  oracle.input(wide);
  const auto Y = oracle.run(R"(
x = load(0)
t = 2 * np.pi * (np.arange(2048) + 0.5) / 2048
c = [0.27105140069342, -0.43329793923448, 0.21812299954311, -0.06592544638803,
     0.01081174209837, -0.00077658482522, 0.00001388721735]
w = sum(c[k] * np.cos(k * t) for k in range(7))
save(np.abs(np.fft.rfft(x * w)) ** 2 * 10 / 1024 ** 2 + 1e-38)
)");
  const double binWidth = (s.end - s.start) / 2048;
  // Single-precision transforms leave a floor about 1e-13 below the peak.
  const double floor = *std::max_element(Y.begin(), Y.end()) * 1e-12;
  for (int i = 0; i < 2048; ++i) {
    if (i >= 512 && i <= 1536) continue;
    const auto h = static_cast<std::size_t>((s.start + i * binWidth) * 1024 / nyquist);
    ASSERT_NEAR(s.bins[static_cast<std::size_t>(i)], Y[h], 1e-3 * Y[h] + floor) << i;
  }
  const auto peak = std::max_element(s.bins.begin(), s.bins.begin() + 512) - s.bins.begin();
  EXPECT_EQ(static_cast<std::size_t>((s.start + static_cast<double>(peak) * binWidth) * 1024 / nyquist), 226u);

  // Below 0 Hz there is no wideband data.
  heard::now().clear();
  for (int i = 0; i < 3; ++i) {
    rig.onChannel([&] {
      vc::vtrxProbe(rig.channel).specLastFreq() = 100000;
      rig.channel->specFreq.set(100000, false);
      rig.channel->processRxChunk(chunk, 100000, 384000, wideband, nyquist, 0);
    });
    rig.drain();
  }
  ASSERT_FALSE(heard::now().spectra.empty());
  const auto& low = heard::now().spectra.back();
  EXPECT_EQ(low.start, 100000.0 - 384000.0);
  for (int i = 0; i < 512; ++i) ASSERT_EQ(low.bins[static_cast<std::size_t>(i)], 1e-20f) << i;  // below 0 Hz
}

// A spectrum centre beyond half the rate from the receiver: the zoom cannot follow it, the band
// stays where the receiver is and the display shows none of it.
TEST(channelSpectrum, aZoomCentreBeyondTheBandShowsNothing) {
  channelRig rig(384000);
  vtrx_setforegroundDisplay(rig.h, true);
  vtrx_setspecZoom(rig.h, 4.0);
  vtrx_setspecOffset(rig.h, 250000);
  rig.settle();
  rig.feed(toneIQ(2048 * 4 * 3, 6000, 0.5, 384000));
  ASSERT_GE(heard::now().spectra.size(), 2u);
  for (float v : heard::now().spectra.back().bins) ASSERT_EQ(v, 1e-20f);
}

TEST(channelSpectrum, overlapAveragingAndThrottle) {
  {
    // waterfallSpeed 2 on screen: after the first, one spectrum per 512 samples.
    channelRig rig(48000);
    vtrx_setforegroundDisplay(rig.h, true);
    vtrx_setwaterfallSpeed(rig.h, 2);
    rig.settle();
    rig.feed(toneIQ(2048 + 512 * 5, 1000, 0.5, 48000));
    EXPECT_EQ(heard::now().spectra.size(), 6u);
  }
  {
    // 2 MHz: eight FFTs averaged into each delivery.
    channelRig rig(2000000);
    vtrx_setforegroundDisplay(rig.h, true);
    rig.settle();
    vc::buff<complexFloat> chunk(32768, complexFloat(0.01f, 0.0f));
    for (int i = 0; i < 3; ++i) {
      rig.onChannel([&] { rig.channel->processRxChunk(chunk, 7100000, 2000000, {}, 0.0, 0); });
      rig.drain();
    }
    EXPECT_EQ(heard::now().spectra.size(), 6u);
  }
  {
    // Off screen at 48 kHz: the first spectrum needs 458 ms of input before the FFT fills.
    channelRig rig(48000);
    rig.settle();
    vc::buff<complexFloat> chunk(512, complexFloat(0.01f, 0.0f));
    std::vector<int> deliveredAt;
    for (int i = 1; i <= 100; ++i) {
      rig.onChannel([&] { rig.channel->processRxChunk(chunk, 7100000, 48000, {}, 0.0, 0); });
      rig.drain();
      if (heard::now().spectra.size() > deliveredAt.size()) deliveredAt.push_back(i);
    }
    // 46 chunks of 10 ms reach 458 ms; four more fill the 2048 samples.
    EXPECT_EQ(deliveredAt, (std::vector<int>{49, 98}));
  }
}

}  // namespace
