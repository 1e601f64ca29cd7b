#include "chain/micInput.h"

#include <gtest/gtest.h>

#include <atomic>
#include <thread>
#include <vector>

#include "fakeAudioBackend.h"

namespace {

using vc::buff;
using vc::test::fakeAudioBackend;
using vc::test::fakeStream;

class micInputTest : public ::testing::Test {
 protected:
  micInputTest() {
    backend.devices = {{"mic", 1, 0}, {"old mic", 1, 0, {44100.0}, {}}};
    catalogue.enumerate();
  }
  // The ring holds its own index, so a read shows where in the ring it came from.
  void feed(fakeStream& s, std::size_t n) {
    std::vector<float> block(n);
    for (auto& v : block) v = static_cast<float>(counter++ % 65536);
    backend.feedInput(s, block);
  }
  fakeStream& streamOf(int device) {
    for (auto* s : backend.live)
      if (s->request.device == device) return *s;
    throw std::runtime_error("no stream");
  }

  fakeAudioBackend backend;
  vc::AudioProvider catalogue{backend};
  std::size_t counter = 0;
};

TEST_F(micInputTest, noneGivesZerosAndAnInvalidIdChangesNothing) {
  vc::micInput mic(&catalogue);
  buff<float> out(256, 5.0f);
  mic.read(out);
  for (float v : out) EXPECT_EQ(v, 0.0f);
  mic.setDevice(0);
  mic.read(out);
  for (float v : out) EXPECT_EQ(v, 0.0f);
  mic.setDevice(3);
  mic.setDevice(-1);
  EXPECT_EQ(mic.id(), 0);
  EXPECT_EQ(backend.opens, 0);
}

TEST_F(micInputTest, firstReadStartsLagSamplesBehindTheWriter) {
  vc::micInput mic(&catalogue);
  mic.setDevice(1);
  feed(streamOf(0), 5000);
  buff<float> out(512);
  mic.read(out);
  for (std::size_t k = 0; k < 512; ++k) ASSERT_EQ(out[k], 5000.0f - 2048 + k) << k;
  // A steady reader goes on where it stopped.
  feed(streamOf(0), 512);
  backend.now += 10000000;
  mic.read(out);
  for (std::size_t k = 0; k < 512; ++k) ASSERT_EQ(out[k], 5000.0f - 2048 + 512 + k) << k;
  EXPECT_EQ(mic.lag(), -2048);
}

TEST_F(micInputTest, runningDryWhileReadingSteadilyMovesTheLagBackToItsFloor) {
  vc::micInput mic(&catalogue);
  mic.setDevice(1);
  feed(streamOf(0), 20000);
  buff<float> out(512);
  std::vector<int32_t> lags{mic.lag()};
  std::vector<float> restarts;
  float expectedNext = -1;
  // Read far faster than the writer, which has stopped: each time the reader catches up it
  // restarts further behind, -2048 x 3/2 each time, down to -8192.
  for (int i = 0; i < 200; ++i) {
    backend.now += 1000000;
    mic.read(out);
    if (mic.lag() != lags.back()) lags.push_back(mic.lag());
    if (out[0] != expectedNext) restarts.push_back(out[0]);
    expectedNext = out[511] + 1;
  }
  EXPECT_EQ(lags, (std::vector<int32_t>{-2048, -3072, -4608, -6912, -8192}));
  // Every restart reads from the writer's index plus the lag of that moment; the lag grows
  // after the restart that found too few samples.
  ASSERT_GE(restarts.size(), 7u);
  restarts.resize(7);
  EXPECT_EQ(restarts, (std::vector<float>{20000 - 2048, 20000 - 2048, 20000 - 3072, 20000 - 4608, 20000 - 6912,
                                          20000 - 8192, 20000 - 8192}));
}

TEST_F(micInputTest, aGapOf101MsOrFallingFarBehindRestartsWithoutChangingTheLag) {
  for (int64_t gap : {int64_t{101000000}, int64_t{5000000}}) {
    vc::micInput mic(&catalogue);
    mic.setDevice(1);
    feed(streamOf(0), 4096);
    buff<float> out(512);
    mic.read(out);
    // 101 ms without a read, or 0x4000 samples and more piled up.
    feed(streamOf(0), gap > 100000000 ? 600 : 20000);
    backend.now += gap;
    mic.read(out);
    const float newest = static_cast<float>((counter - 1) % 65536);
    EXPECT_EQ(out[0], newest + 1 - 2048) << gap;
    EXPECT_EQ(mic.lag(), -2048);
  }
}

TEST_F(micInputTest, a44100DeviceIsReadAtItsOwnRate) {
  vc::micInput mic(&catalogue);
  mic.setDevice(2);
  ASSERT_EQ(catalogue.inputs()[2]->sampleRate(), 44100);
  feed(streamOf(1), 6000);
  buff<float> out(480);
  mic.read(out);
  const double start = 6000 - 2048;
  for (std::size_t k = 0; k < out.count; ++k) ASSERT_NEAR(out[k], start + k * 0.91875, 1e-3) << k;
}

TEST_F(micInputTest, callbackWrapsAtTheRingsEndAndPublishesIndexAndStamp) {
  vc::micInput mic(&catalogue);
  mic.setDevice(1);
  auto& s = streamOf(0);
  for (int i = 0; i < 131; ++i) feed(s, 500);
  auto stream = catalogue.inputs()[1];
  ASSERT_EQ(stream->position() & 0xFFFF, 65500u);
  backend.now = fakeAudioBackend::nsForTicks(0xABCD0123);
  std::vector<float> block(700, 0.5f);
  block[3] = -0.75f;
  backend.feedInput(s, block);
  EXPECT_EQ(stream->position(), 0x0123u << 16 | 664u);
  EXPECT_EQ(stream->peak(), 0.75f);
  uint32_t word = 0;
  const buff<float> ring = stream->acquire(word);
  EXPECT_EQ(ring[65535], 0.5f);
  EXPECT_EQ(ring[65503], -0.75f);
  EXPECT_EQ(ring[663], 0.5f);
  EXPECT_EQ(ring[664], static_cast<float>(664));  // written one lap earlier
}

TEST_F(micInputTest, sharedStreamRunsWhileAnyChannelIsAttachedAndReopensWithoutLeaking) {
  auto stream = catalogue.inputs()[1];
  {
    vc::micInput a(&catalogue), b(&catalogue);
    a.setDevice(1);
    b.setDevice(1);
    EXPECT_EQ(backend.opens, 1);
    EXPECT_EQ(stream->users(), 2);
    a.setDevice(0);
    EXPECT_EQ(backend.feedInput(streamOf(0), std::vector<float>(64)), vc::platform::audioContinue);
  }
  EXPECT_EQ(stream->users(), 0);
  EXPECT_EQ(backend.feedInput(streamOf(0), std::vector<float>(64)), vc::platform::audioAbort);
  EXPECT_FALSE(stream->opened());
  for (int cycle = 0; cycle < 3; ++cycle) {
    vc::micInput c(&catalogue);
    c.setDevice(1);
    EXPECT_TRUE(stream->opened());
    // The handle of the ended stream is closed before the device opens again.
    EXPECT_EQ(backend.live.size(), 1u);
    c.detach();
    backend.feedInput(streamOf(0), std::vector<float>(64));
  }
  EXPECT_EQ(backend.opens, 4);
  EXPECT_EQ(backend.closes, 3);
}

// The device's thread fills the ring while a channel reads it, sample by sample and without a
// lock (the ThreadSanitizer build checks that this sharing is well defined). Every sample read
// is one the device wrote, or a zero of the fresh ring.
TEST_F(micInputTest, theDevicesThreadAndAReaderShareTheRing) {
  vc::micInput mic(&catalogue);
  mic.setDevice(1);
  fakeStream& device = streamOf(0);
  std::atomic<bool> done{false};
  std::thread capture([&] {
    const std::vector<float> block(480, 0.5f);
    while (!done.load()) backend.feedInput(device, block);
  });
  buff<float> out(512);
  int strange = 0;
  for (int i = 0; i < 3000; ++i) {
    mic.read(out);
    for (float v : out) strange += v != 0.0f && v != 0.5f && !(v > 0.0f && v < 0.5f);
  }
  done = true;
  capture.join();
  EXPECT_EQ(strange, 0);
}

// Two channels on different executors meet a closed stream at the same moment: one attaches (and
// opens it), the other reads. The reader must get the ring, never a half-made or missing one.
TEST_F(micInputTest, aReaderRacingTheFirstAttachmentAlwaysGetsTheRing) {
  int empty = 0;
  for (int round = 0; round < 1000; ++round) {
    vc::audioInputStream stream(backend, "mic", 0, 48000);
    std::atomic<int> ready{0};
    buff<float> seen;
    std::thread reader([&] {
      ready.fetch_add(1);
      while (ready.load() < 2) {
      }
      uint32_t word = 0;
      seen = stream.acquire(word);
    });
    ready.fetch_add(1);
    while (ready.load() < 2) {
    }
    stream.attach();
    reader.join();
    empty += seen.count != vc::audioInputStream::ringSize;
    stream.detach();
  }
  EXPECT_EQ(empty, 0);
}

}  // namespace
