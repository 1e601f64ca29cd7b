// A channel's transmit blocks as its radio receives them: a test radio asks for one 126-sample
// block per tick, as a transmitting driver does, and keeps what reaches its transmit.
#include <gtest/gtest.h>

#include <cmath>

#include "channelRig.h"
#include "pythonOracle.h"

namespace {

using vc::complexFloat;
using vc::test::channelRig;
using vc::test::plainMode;

struct transmitRig : channelRig {
  explicit transmitRig(std::shared_ptr<plainMode> m) : channelRig(48000, 7100000, m), mode(std::move(m)) {
    radio->canTransmit.clientSet(true);
    auto& input = *provider.inputs()[1];
    uint32_t word = 0;
    input.acquire(word);
    microphone = backend.last;
  }
  // Fills the whole microphone ring with one value, so every read gives it.
  void micLevel(float v) { backend.feedInput(*microphone, std::vector<float>(65536, v)); }
  void tick(int n) { radio->tickTransmitter(n, channel); }
  std::vector<complexFloat> sent() {
    std::vector<complexFloat> all;
    radio->onExecutor([&] {
      for (const auto& b : radio->transmitted) {
        EXPECT_EQ(b.count, 126u);
        all.insert(all.end(), b.begin(), b.end());
      }
    });
    return all;
  }
  bool radioPtt() {
    bool on = false;
    radio->onExecutor([&] { on = radio->ptt.get(); });
    return on;
  }
  std::shared_ptr<plainMode> mode;
  vc::test::fakeStream* microphone = nullptr;
};

std::shared_ptr<plainMode> carrierMode(bool blockPath, bool filtered) {
  auto m = std::make_shared<plainMode>(vc::globalSyncTask());
  m->useCarrier = true;
  m->carrier = complexFloat(0.5f, 0.25f);
  m->txBlockMode = blockPath;
  m->txFiltered = filtered;
  return m;
}

// The key-down rise is the first half of a 1025-point Hann window (numpy), after 768 zeros on
// the filter path and at once on the direct path.
TEST(channelTransmit, keyDownRampOnBothPaths) {
  for (const bool blockPath : {true, false}) {
    SCOPED_TRACE(blockPath ? "filter path" : "direct path");
    transmitRig rig(carrierMode(blockPath, false));
    vtrx_setptt(rig.h, true);
    rig.settle();
    EXPECT_TRUE(rig.radioPtt());
    rig.tick(12);
    const auto sent = rig.sent();
    ASSERT_EQ(sent.size(), 12u * 126);
    vc::test::pythonOracle oracle;
    const auto rise = oracle.run("save(np.hanning(1025)[:513])");
    const std::size_t zeros = blockPath ? 768 : 0;
    for (std::size_t n = 0; n < sent.size(); ++n) {
      const double gain = n < zeros ? 0.0 : n - zeros <= 512 ? rise[n - zeros] : 1.0;
      ASSERT_NEAR(sent[n].real(), 0.5 * gain, 1e-6) << n;
      ASSERT_NEAR(sent[n].imag(), 0.25 * gain, 1e-6) << n;
    }
    if (blockPath) {
      // The first six ticks are silent, the rise starts in the seventh.
      for (std::size_t n = 0; n < 756; ++n) ASSERT_EQ(sent[n], complexFloat(0, 0));
      EXPECT_EQ(rig.mode->modulateLengths.front(), 512u);
    } else {
      EXPECT_EQ(rig.mode->modulateLengths.front(), 126u);
      EXPECT_EQ(rig.mode->modulateCalls, 12);
    }
  }
}

// After ptt off the tail runs txTail samples, its last 512 falling as the second half of the Hann
// window; the radio is handed back after the ninth block.
TEST(channelTransmit, tailFallsAndReleasesTheRadioAfterTheNinthTick) {
  transmitRig rig(carrierMode(false, false));
  vtrx_setptt(rig.h, true);
  rig.settle();
  rig.tick(10);
  const std::size_t before = rig.sent().size();
  vtrx_setptt(rig.h, false);
  rig.settle();
  int released = 0;
  for (int k = 1; k <= 12 && !released; ++k) {
    rig.tick(1);
    if (!rig.radioPtt()) released = k;
  }
  EXPECT_EQ(released, 9);
  const auto sent = rig.sent();
  vc::test::pythonOracle oracle;
  const auto fall = oracle.run("save(np.hanning(1025)[512:])");
  for (std::size_t n = before; n < sent.size(); ++n) {
    const std::size_t t = n - before;
    const double gain = t < 512 ? fall[t] : 0.0;
    ASSERT_NEAR(sent[n].real(), 0.5 * gain, 1e-6) << t;
  }
  EXPECT_FALSE(vc::vtrxProbe(rig.channel).transmitting());
}

// Tune sends a constant carrier and still reads the microphone; the mode is not asked.
TEST(channelTransmit, tuneCarrier) {
  transmitRig rig(carrierMode(true, true));
  vtrx_settune(rig.h, true);
  vtrx_setptt(rig.h, true);
  rig.settle();
  rig.tick(14);
  const auto sent = rig.sent();
  // The filter path's ramp: 768 zeros, the rise, then the carrier unscaled.
  for (std::size_t n = 0; n < 768; ++n) ASSERT_EQ(sent[n], complexFloat(0.0f, 0.0f)) << n;
  for (std::size_t n = 1281; n < sent.size(); ++n) ASSERT_EQ(sent[n], complexFloat(0.99f, 0.0f)) << n;
  EXPECT_EQ(rig.mode->modulateCalls, 0);
}

// Each microphone sample x reaches the mode as (0.707x, 0.707x); with DelayAudio the first
// 240000 samples are sent live and recorded, then the recording is sent in a loop.
TEST(channelTransmit, microphoneBlockAndDelayedAudio) {
  auto mode = std::make_shared<plainMode>(vc::globalSyncTask());
  mode->txBlockMode = false;
  mode->txFiltered = false;
  transmitRig rig(mode);
  rig.micLevel(1.0f);
  vtrx_setptt(rig.h, true);
  rig.settle();
  rig.tick(6);
  EXPECT_EQ(rig.sent().back(), complexFloat(0.707f, 0.707f));

  vtrx_setDelayAudio(rig.h, true);
  rig.settle();
  rig.micLevel(0.5f);
  rig.tick(1903);
  rig.micLevel(0.25f);
  rig.tick(1);  // the 1904th: the recording is complete, this block is still live
  EXPECT_EQ(rig.sent().back(), complexFloat(0.25f * 0.707f, 0.25f * 0.707f));
  rig.tick(1);  // replays the first recorded block
  EXPECT_EQ(rig.sent().back(), complexFloat(0.5f * 0.707f, 0.5f * 0.707f));
  EXPECT_TRUE(rig.onChannel([&] { return vc::vtrxProbe(rig.channel).delayFull(); }));
  // Off and on again records anew.
  vtrx_setDelayAudio(rig.h, false);
  vtrx_setDelayAudio(rig.h, true);
  rig.settle();
  rig.tick(1);
  EXPECT_EQ(rig.sent().back(), complexFloat(0.25f * 0.707f, 0.25f * 0.707f));
}

// The transmit filter keeps the upper sideband of a microphone tone; a mode attached after the
// filter was chosen sends through the same filter.
TEST(channelTransmit, theTransmitFilterSelectsTheSideband) {
  auto mode = std::make_shared<plainMode>(vc::globalSyncTask());
  transmitRig rig(mode);
  vtrx_setTxFilter(rig.h, 300, 2700);
  auto second = std::make_shared<plainMode>(vc::globalSyncTask());
  void* secondHandle = vc::newHandle(second);
  vtrx_setModulation(rig.h, secondHandle);
  rig.settle();
  // A 1 kHz microphone tone, the whole ring (65536 samples is a whole number of periods).
  std::vector<float> tone(65536);
  for (std::size_t i = 0; i < tone.size(); ++i) tone[i] = static_cast<float>(0.5 * std::sin(2 * M_PI * 750.0 * i / 48000));
  rig.backend.feedInput(*rig.microphone, tone);
  vtrx_setptt(rig.h, true);
  rig.settle();
  rig.tick(200);
  const auto sent = rig.sent();
  vc::test::pythonOracle oracle;
  oracle.input(std::vector<complexFloat>(sent.begin() + 4096, sent.end()));
  const auto r = oracle.run(R"(
x = loadc(0)
P = np.abs(np.fft.fft(x * np.hanning(len(x)))) ** 2
f = np.fft.fftfreq(len(x), 1 / 48000)
up = P[np.abs(f - 750) < 30].sum()
down = P[np.abs(f + 750) < 30].sum()
save([10 * np.log10(up / down), np.abs(x).max()])
)");
  std::cout << "opposite sideband " << r[0] << " dB down\n";
  EXPECT_GT(r[0], 60.0);
  // (0.707x, 0.707x) of a sine of 0.5 has magnitude 0.5 |sin|; its positive-frequency half is 0.25.
  EXPECT_NEAR(r[1], 0.25, 0.01);
  vc::releaseHandle(secondHandle);
}

}  // namespace
