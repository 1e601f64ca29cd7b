// What one loopback client can make the MultiPSK link write to the log: a flood of frames
// longer than the link takes, and a storm of connections that come and go. Each line it causes
// is written once and then at most once an interval, so the lines are bounded by the time the
// test took, however fast the client is. The growth in bytes a second is printed.
#include <gtest/gtest.h>

#include <chrono>
#include <cstdio>
#include <string>

#include "multiPskRig.h"
#include "runtime/repeatLimitedLog.h"

namespace {

using namespace vc::test;
using clock_ = std::chrono::steady_clock;

// The most lines one call site may write in `elapsed`: the first, one an interval after it, and
// the count of those held back, written when the link goes.
std::size_t mostLines(clock_::duration elapsed) {
  return 2 + static_cast<std::size_t>(elapsed / vc::repeatLimitedLog::defaultInterval);
}

void report(const char* what, std::size_t lines, std::size_t bytes, clock_::duration elapsed) {
  const double seconds = std::chrono::duration<double>(elapsed).count();
  std::printf("%s: %zu lines, %zu bytes of log in %.3f s (%.0f bytes/s)\n", what, lines, bytes, seconds,
              static_cast<double>(bytes) / seconds);
}

TEST(multiPskLogGrowth, aFloodOfOverlongFramesWritesAFewLines) {
  linkRig l(freePortRun(1));
  multiPskPeer peer(l.portInUse());
  ASSERT_TRUE(connectedNow(true));
  const std::size_t logStart = logText().size();
  const auto start = clock_::now();

  // Each frame is one byte over the limit: it is read whole, thrown away and logged.
  constexpr int frames = 50000;
  const bytes overlong = le32(vc::MultiPskModDemod::maxFrame + 1) + bytes(vc::MultiPskModDemod::maxFrame + 1, 'x');
  bytes flood;
  for (int i = 0; i < frames; ++i) flood += overlong;
  ASSERT_TRUE(peer.send(flood));
  // Answered after every frame before it has been read.
  EXPECT_TRUE(framesBeforeVersion(peer).empty());
  const auto elapsed = clock_::now() - start;

  const std::string log = logText().substr(logStart);
  const std::size_t lines = countOf(log, "tcp bad len");
  report("over-long frames", lines, log.size(), elapsed);
  EXPECT_GE(lines, 1u);
  EXPECT_LE(lines, mostLines(elapsed));
  // None is lost: those held back are counted, the last of them when the link goes (its last
  // references may go on the I/O thread a moment after the mode).
  l.release();
  EXPECT_TRUE(eventually([&] { return accountedFor(logText().substr(logStart), "tcp bad len") == frames; }));
}

TEST(multiPskLogGrowth, twoHundredConnectsAndDisconnectsWriteAFewLines) {
  linkRig l(freePortRun(1));
  const int port = l.portInUse();
  const std::size_t logStart = logText().size();
  const auto start = clock_::now();

  constexpr int clients = 200;
  for (int i = 0; i < clients; ++i) {
    multiPskPeer peer(port);
    // Served, so each one is a connection the link took and then lost.
    ASSERT_TRUE(peer.sendFrame("Pversion"));
    ASSERT_EQ(peer.read(13), versionReply);
  }
  // One client at a time: this one is served once the last one's end has been handled.
  multiPskPeer last(port);
  ASSERT_TRUE(last.sendFrame("Pversion"));
  ASSERT_EQ(last.read(13), versionReply);
  const auto elapsed = clock_::now() - start;

  const std::string log = logText().substr(logStart);
  const std::size_t lines = countOf(log, "tcp read err");
  report("connects and disconnects", lines, log.size(), elapsed);
  EXPECT_GE(lines, 1u);
  EXPECT_LE(lines, mostLines(elapsed));
  // The last client is still connected when the link goes, which is no read error.
  l.release();
  EXPECT_TRUE(eventually([&] { return accountedFor(logText().substr(logStart), "tcp read err") == clients; }));
}

}  // namespace
