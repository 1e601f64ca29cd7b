#include "chain/audioOutputStream.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <cmath>
#include <cstdlib>
#include <thread>
#include <vector>

#include "fakeAudioBackend.h"
#include "platform/audioClock.h"

namespace {

using vc::buff;
using vc::test::fakeAudioBackend;

class outputStreamTest : public ::testing::Test {
 protected:
  outputStreamTest() {
    backend.devices = {{"card", 0, 2}, {"other", 0, 2}};
    catalogue.enumerate();
  }

  // Makes the writer see the callback at frame `read`, stamped at the current clock.
  void readerAt(uint16_t read) {
    const auto stamp = static_cast<uint32_t>(vc::platform::ticks48k(backend.now) & 0xFFFF);
    out.publishedRead.store(static_cast<int32_t>(stamp << 16 | read));
  }
  static buff<float> constant(std::size_t n, float v) { return buff<float>(n, v); }
  void prime(bool trackRate) {
    for (int i = 0; i < 32 + (trackRate ? 1 : 0); ++i) out.writeOutputAudio(constant(512, 0.5f), trackRate, false);
  }

  fakeAudioBackend backend;
  vc::AudioProvider catalogue{backend};
  vc::audioOutputStream out{&catalogue};
};

TEST_F(outputStreamTest, closedStreamIgnoresWritesAndOpensNothing) {
  out.writeOutputAudio(constant(512, 1.0f), true, false);
  EXPECT_TRUE(out.ring().empty());
  EXPECT_FALSE(out.reopen(-1));
  EXPECT_EQ(backend.opens, 0);
  out.writeOutputAudio(constant(512, 1.0f), true, false);
  EXPECT_EQ(out.primingCountdown(), 32);
}

TEST_F(outputStreamTest, lowLatencyIndexOpensTheDeviceBelowWithTheVariantMarked) {
  struct row { int32_t index; int device; bool low; };
  for (row r : {row{0, 0, false}, row{1001, 1, true}, row{1000, 0, true}}) {
    ASSERT_TRUE(out.reopen(r.index));
    ASSERT_NE(backend.last, nullptr);
    EXPECT_EQ(backend.last->request.device, r.device);
    EXPECT_EQ(backend.last->request.lowLatency, r.low);
    EXPECT_EQ(backend.last->request.channels, 2);
    EXPECT_FALSE(backend.last->request.input);
    EXPECT_EQ(backend.last->request.sampleRate, 48000.0);
    EXPECT_EQ(out.deviceIndex(), r.index);
  }
  // Every reopen closed the stream before it.
  EXPECT_EQ(backend.live.size(), 1u);
}

TEST_F(outputStreamTest, failedStartClosesTheStreamAgain) {
  backend.failStartWith = -9999;
  EXPECT_FALSE(out.reopen(0));
  EXPECT_EQ(backend.opens, 1);
  EXPECT_EQ(backend.closes, 1);
}

TEST_F(outputStreamTest, primingDiscards32BlocksAnd33WithRateTracking) {
  for (bool track : {false, true}) {
    ASSERT_TRUE(out.reopen(0));
    readerAt(0);
    prime(track);
    for (std::size_t i = 0; i < out.ring().count; ++i) ASSERT_EQ(out.ring()[i], 0.0f);
    out.writeOutputAudio(constant(512, 0.5f), track, false);
    std::size_t nonzero = 0;
    for (std::size_t i = 0; i < out.ring().count; ++i) nonzero += out.ring()[i] != 0.0f;
    EXPECT_GT(nonzero, 1000u) << track;
  }
}

// The first block after priming lands targetLatency frames ahead of the reader and plays on both
// channels.
TEST_F(outputStreamTest, firstBlockPlaysTargetLatencyAfterTheReader) {
  ASSERT_TRUE(out.reopen(0));
  prime(false);
  std::vector<float> ramp(512);
  buff<float> b(512);
  for (std::size_t k = 0; k < 512; ++k) b[k] = ramp[k] = static_cast<float>(k + 1);
  readerAt(0);
  out.writeOutputAudio(b, false, false);
  EXPECT_EQ(out.writePosition(), 512 + 511);

  std::vector<float> played(2 * 1024);
  backend.playOutput(*backend.last, played, 0.0);
  for (std::size_t k = 0; k < 512; ++k) EXPECT_EQ(played[2 * k], 0.0f) << k;
  for (std::size_t k = 0; k < 511; ++k) {
    EXPECT_EQ(played[2 * (512 + k)], ramp[k]) << k;
    EXPECT_EQ(played[2 * (512 + k) + 1], ramp[k]) << k;
  }
  // What was played was cleared from the ring.
  for (std::size_t k = 0; k < 2048; ++k) EXPECT_EQ(out.ring()[k], 0.0f) << k;
}

TEST_F(outputStreamTest, eachCountedUnderrunRaisesTheTargetByTenNinthsUpTo8192) {
  ASSERT_TRUE(out.reopen(0));
  prime(true);
  std::vector<double> targets;
  double expected = 512.0;
  for (int i = 0; i < 40; ++i) {
    // The reader runs 100 frames ahead of the writer: an underrun on every write.
    readerAt(static_cast<uint16_t>(out.writePosition() + 100));
    out.writeOutputAudio(constant(512, 0.1f), true, false);
    if (expected < 8192.0) expected = expected * 10.0 / 9.0;
    EXPECT_NEAR(out.targetLatency(), expected, 1e-9) << i;
  }
  EXPECT_NEAR(out.targetLatency(), 512.0 * std::pow(10.0 / 9.0, 27), 1e-6);
  EXPECT_GE(out.targetLatency(), 8192.0);
}

TEST_F(outputStreamTest, overfillResetsTheWritePositionToTargetAheadOfTheReader) {
  for (bool track : {false, true}) {
    ASSERT_TRUE(out.reopen(0));
    prime(track);
    readerAt(100);
    out.writeOutputAudio(constant(512, 0.1f), track, false);
    readerAt(static_cast<uint16_t>(out.writePosition() - 20000));
    // An empty block writes nothing, so the position is where the reset put it.
    out.writeOutputAudio(buff<float>(), track, false);
    const uint32_t read = static_cast<uint32_t>(out.publishedRead.load()) & 0xFFFF;
    EXPECT_EQ(static_cast<uint16_t>(out.writePosition() - read), static_cast<int>(out.targetLatency())) << track;
  }
}

TEST_F(outputStreamTest, fillEstimateExtrapolatesTheReaderFromItsTimeStamp) {
  ASSERT_TRUE(out.reopen(0));
  prime(false);
  readerAt(1000);
  out.writeOutputAudio(constant(512, 0.1f), false, false);  // starts: write at 1000 + 512
  const uint16_t written = out.writePosition();
  // 300 ticks later the reader is taken to be 300 frames further on: the fill is in range and
  // the write continues where the last one stopped.
  backend.now += fakeAudioBackend::nsForTicks(300);
  out.writeOutputAudio(constant(512, 0.1f), false, false);
  EXPECT_EQ(out.writePosition(), static_cast<uint16_t>(written + 512));
  EXPECT_EQ(out.underruns(), 0);
}

// A channel fed by a radio writes a 512-sample block every 512 / 48000 s of the radio's clock; the
// sound card plays 256 frames per callback on a clock that runs `drift` faster. Whatever the
// writer's rule, it can hold the fill only by resampling at the card's rate, and it must keep the
// fill near its target without running dry.
struct driftRun {
  std::vector<double> ratios;   // after each write
  std::vector<int> fills;       // frames queued just before each write
  std::vector<int> underruns;   // counter after each write
  std::vector<double> targets;  // target after each write
};

driftRun playAgainstADriftingCard(fakeAudioBackend& backend, vc::AudioProvider& catalogue, double drift, int blocks) {
  vc::audioOutputStream s{&catalogue};
  driftRun run;
  if (!s.reopen(0)) return run;
  vc::test::fakeStream& card = *backend.last;
  buff<float> block(512);
  for (std::size_t k = 0; k < block.count; ++k) block[k] = static_cast<float>(std::sin(0.01 * static_cast<double>(k)));
  std::vector<float> played(2 * 256);
  const int64_t start = backend.now;
  const double writePeriod = 512.0 / 48000.0, playPeriod = 256.0 / (48000.0 * (1.0 + drift));
  double nextWrite = 0.0, nextPlay = 0.0;
  for (int written = 0; written < blocks;) {
    if (nextWrite <= nextPlay) {
      backend.now = start + std::llround(nextWrite * 1e9);
      const int fill = static_cast<int16_t>(static_cast<uint16_t>(s.writePosition() - s.readPosition()));
      s.writeOutputAudio(block, true, false);
      run.fills.push_back(fill);
      run.ratios.push_back(s.rateRatio());
      run.underruns.push_back(s.underruns());
      run.targets.push_back(s.targetLatency());
      nextWrite += writePeriod;
      ++written;
    } else {
      backend.now = start + std::llround(nextPlay * 1e9);
      backend.playOutput(card, played, nextPlay + 0.01);
      nextPlay += playPeriod;
    }
  }
  return run;
}

TEST_F(outputStreamTest, rateTrackingFollowsADriftingCardAndHoldsTheFillNearTheTarget) {
  for (double drift : {0.0, 1e-4, -1e-4, -2e-4, 2e-4}) {
    const int blocks = 15000;  // 160 s of audio
    const driftRun run = playAgainstADriftingCard(backend, catalogue, drift, blocks);
    ASSERT_EQ(run.ratios.size(), static_cast<std::size_t>(blocks)) << drift;
    for (double r : run.ratios) {
      ASSERT_GE(r, 0.997) << drift;
      ASSERT_LE(r, 1.003) << drift;
    }
    // The last third: settled.
    const std::size_t from = 2 * run.ratios.size() / 3;
    double ratio = 0.0, fill = 0.0;
    int lowest = 1 << 20, highest = -(1 << 20);
    for (std::size_t i = from; i < run.ratios.size(); ++i) {
      ratio += run.ratios[i];
      fill += run.fills[i];
      lowest = std::min(lowest, run.fills[i]);
      highest = std::max(highest, run.fills[i]);
    }
    ratio /= static_cast<double>(run.ratios.size() - from);
    fill /= static_cast<double>(run.ratios.size() - from);
    const double target = run.targets.back();
    EXPECT_NEAR(ratio, 1.0 + drift, 2e-5) << drift;
    EXPECT_NEAR(fill, target, 0.6 * target) << drift;
    EXPECT_GT(lowest, 0) << drift;
    EXPECT_LT(highest, 2 * target + 512) << drift;
    EXPECT_EQ(run.underruns.back(), 0) << drift;
    EXPECT_EQ(run.targets[from], target) << drift << ": the target still grows";
  }
}

// The card's thread plays and clears the ring while the channel writes it, sample by sample and
// without a lock (the ThreadSanitizer build checks that this sharing is well defined). Whatever
// the card plays is silence or a sample of what was written.
TEST_F(outputStreamTest, theCardsThreadAndTheWriterShareTheRing) {
  ASSERT_TRUE(out.reopen(0));
  vc::test::fakeStream& card = *backend.last;
  std::atomic<bool> done{false};
  std::atomic<int> strange{0};
  std::thread player([&] {
    std::vector<float> played(2 * 256);
    double dac = 0.0;
    while (!done.load()) {
      backend.playOutput(card, played, dac);
      dac += 256 / 48000.0;
      for (float v : played) strange += v != 0.0f && v != 0.25f;
    }
  });
  for (int i = 0; i < 3000; ++i) out.writeOutputAudio(constant(512, 0.25f), i % 2 == 0, false);
  done = true;
  player.join();
  EXPECT_EQ(strange.load(), 0);
}

TEST_F(outputStreamTest, callbackAfterThreeBufferPeriodsSkipsTwoBuffers) {
  ASSERT_TRUE(out.reopen(0));
  // 375 frames last exactly 2^-7 s, so the times below are exact.
  const double period = 375 / 48000.0;
  std::vector<float> buf(2 * 375);
  backend.playOutput(*backend.last, buf, 0.0);
  const uint16_t before = out.readPosition();
  EXPECT_EQ(before, 375);
  backend.playOutput(*backend.last, buf, 3 * period);
  EXPECT_EQ(static_cast<uint16_t>(out.readPosition() - before), 375 + 2 * 375);
  backend.playOutput(*backend.last, buf, 4 * period);
  EXPECT_EQ(static_cast<uint16_t>(out.readPosition() - before), 375 + 3 * 375);
}

TEST_F(outputStreamTest, callbackPublishesItsFrameWithTheTickStamp) {
  ASSERT_TRUE(out.reopen(0));
  backend.now = fakeAudioBackend::nsForTicks(0x12345678);
  std::vector<float> buf(2 * 300);
  backend.playOutput(*backend.last, buf, 1.0);
  const auto word = static_cast<uint32_t>(out.publishedRead.load());
  EXPECT_EQ(word >> 16, 0x5678u);
  EXPECT_EQ(word & 0xFFFF, out.readPosition());
}

// The sidetone against its own definition computed in double precision: a raised-cosine fade
// over 255 samples, then a steady tone, replacing the receive audio on both channels.
double edge(int r) { return 0.5 + 0.5 * std::cos((255 - r) * M_PI / 255); }

TEST_F(outputStreamTest, keyDownFadesTheToneInAndKeyUpFadesItOutThenSilence) {
  ASSERT_TRUE(out.reopen(0));
  out.sidetoneFrequency = 700;
  out.sidetoneVolume = 0.5f;
  readerAt(0);
  for (int i = 0; i < 33; ++i) out.writeOutputAudio(constant(4096, 0.25f), false, false);
  const double w = 2 * M_PI * 700 / 48000;
  std::vector<float> buf(2 * 512);
  out.cwKeyDown = 1;
  backend.playOutput(*backend.last, buf, 0.0);
  for (int k = 0; k < 512; ++k) {
    const double e = k < 255 ? edge(k) : 1.0;
    ASSERT_NEAR(buf[2 * k], std::sin(w * k) * e * 0.495, 5e-4) << k;
    ASSERT_EQ(buf[2 * k], buf[2 * k + 1]);
  }
  out.cwKeyDown = 0;
  backend.playOutput(*backend.last, buf, 512 / 48000.0);
  for (int k = 0; k < 512; ++k) {
    const double e = k < 255 ? 1.0 - edge(k) : 0.0;
    ASSERT_NEAR(buf[2 * k], std::sin(w * (512 + k)) * e * 0.495, 5e-4) << k;
  }
  // The edge has run out: the ring plays again.
  backend.playOutput(*backend.last, buf, 1024 / 48000.0);
  std::size_t receive = 0;
  for (float v : buf) receive += v == 0.25f;
  EXPECT_GT(receive, 0u);
}

TEST_F(outputStreamTest, radioKeyAlsoKeysAndShortKeyRestartsTheEdgeWithContinuousPhase) {
  ASSERT_TRUE(out.reopen(0));
  const double w = 2 * M_PI * 650 / 48000;
  std::vector<float> buf(2 * 100);
  out.radioKeyDown = 1;
  backend.playOutput(*backend.last, buf, 0.0);
  out.radioKeyDown = 0;
  backend.playOutput(*backend.last, buf, 100 / 48000.0);
  for (int k = 0; k < 100; ++k)
    ASSERT_NEAR(buf[2 * k], std::sin(w * (100 + k)) * (1.0 - edge(k)) * 0.99, 5e-4) << k;
}

TEST_F(outputStreamTest, zeroSidetoneVolumeLeavesTheReceiveAudio) {
  ASSERT_TRUE(out.reopen(0));
  out.sidetoneVolume = 0.0f;
  readerAt(0);
  for (int i = 0; i < 33; ++i) out.writeOutputAudio(constant(2048, 0.25f), false, false);
  out.cwKeyDown = 1;
  std::vector<float> buf(2 * 2048);
  backend.playOutput(*backend.last, buf, 0.0);
  std::size_t receive = 0;
  for (float v : buf) receive += v == 0.25f;
  EXPECT_GT(receive, 2000u);
}

}  // namespace
