// The MultiPSK link against a client that misbehaves: wrong lengths, refused values, half
// frames, floods, storms, a client that stops reading and one that says nothing at all.
#include <gtest/gtest.h>

#include <cstdlib>
#include <regex>
#include <string>
#include <vector>

#include "multiPskRig.h"

extern "C" {
void* ssbModDemod_create();
void ssbModDemod_release(void*);
}

namespace {

using namespace vc::test;

TEST(multiPskBadInput, staysInStepThroughBadLengthsAndChangesNothingForRefusedFrames) {
  linkRig l(freePortRun(1));
  multiPskPeer peer(l.portInUse());
  ASSERT_TRUE(connectedNow(true));
  const std::size_t logStart = logText().size();

  // Each too long payload is read whole and thrown away; short and empty ones, unknown tags and
  // dial values that cannot be frequencies are dropped.
  bytes bad = le32(129) + bytes(129, 'P') + le32(65536) + bytes(65536, 'x');
  for (const bytes& p : {bytes(), bytes("Pvers"), bytes("Whatever"), initHwmp(0), initHwmp(-7000000), setHwlo(0),
                         setHwlo(-1), initHwmp(7074000, 17), bytes("Set_HWLO\x01")})
    bad += frame(p);
  ASSERT_TRUE(peer.send(bad));
  EXPECT_TRUE(framesBeforeVersion(peer).empty());
  settle(l.rig->h);
  settle(l.handle);
  {
    std::lock_guard<std::mutex> lock(seen::now().lock);
    EXPECT_TRUE(seen::now().vfo.empty());
    EXPECT_TRUE(seen::now().sending.empty());
  }
  // The client may repeat these at will: the first of each is written, the rest are counted.
  const std::string log = logText().substr(logStart);
  EXPECT_NE(log.find("tcp bad len"), std::string::npos);
  EXPECT_NE(log.find("MultiPskModDemod dial 0 Hz refused"), std::string::npos);

  // A length of 4 GiB: the client gives up part way through and the next one is served.
  ASSERT_TRUE(peer.send(le32(0xFFFFFFFFu) + bytes(100000, 'y')));
  peer.close();
  multiPskPeer next(l.portInUse());
  ASSERT_TRUE(next.sendFrame("Pversion"));
  EXPECT_EQ(next.read(13), versionReply);

  // Every bad length and every refused dial is in the log once the link has gone (the server's
  // last references may go on the I/O thread a moment after the mode).
  l.release();
  EXPECT_TRUE(eventually([&] { return accountedFor(logText().substr(logStart), "tcp bad len") == 3; }));
  EXPECT_EQ(accountedFor(logText().substr(logStart), " Hz refused"), 4u);
}

TEST(multiPskBadInput, servesTheNextClientAfterHalfFramesSilenceAndAStorm) {
  linkRig l(freePortRun(1));
  const int port = l.portInUse();
  {
    multiPskPeer halfLength(port);
    ASSERT_TRUE(halfLength.send(bytes("\x08\x00", 2)));
  }
  {
    multiPskPeer halfPayload(port);
    ASSERT_TRUE(halfPayload.send(le32(8) + "Pver"));
  }
  { multiPskPeer silent(port); }
  for (int i = 0; i < 100; ++i) {
    multiPskPeer storm(port);
    if (i % 3 == 0) storm.send(frame("HWMPcapa"));
    if (i % 3 == 1) storm.send(frame(initHwmp(7074000)));
  }
  multiPskPeer served(port);
  ASSERT_TRUE(served.sendFrame("Pversion"));
  const auto reply = served.readFrame();
  // Every client before has gone; what the storm asked for was answered to the storm.
  EXPECT_EQ(reply, versionReply.substr(4));
  EXPECT_TRUE(waitSeen([](seen& s) { return lastOf(s.connected); }));
  served.close();
  EXPECT_TRUE(waitSeen([](seen& s) { return !lastOf(s.connected) && !lastOf(s.sending); }));
}

TEST(multiPskBadInput, aFloodOfRequestsIsAnsweredWholeAndInOrderAndAClientThatNeverReadsIsCutOff) {
  linkRig l(freePortRun(1));
  const int port = l.portInUse();
  {
    // 10,000 requests before reading anything: the link holds the client back instead of
    // dropping any, and every answer comes in order.
    multiPskPeer peer(port);
    bytes flood;
    for (int i = 0; i < 10000; ++i) flood += frame("Pversion");
    ASSERT_TRUE(peer.send(flood + frame("HWMPcapa")));
    std::size_t replies = 0;
    for (;;) {
      const auto f = peer.readFrame();
      ASSERT_TRUE(f);
      if (f->substr(0, 8) == "HWMPcapa") break;
      ASSERT_EQ(*f, versionReply.substr(4));
      ++replies;
    }
    EXPECT_EQ(replies, 10000u);
  }

  // A client that never reads its replies is disconnected once they pass a mebibyte.
  {
    multiPskPeer stuck(port, "127.0.0.1", 4096);
    ASSERT_TRUE(connectedNow(true));
    const bytes burst = [] {
      bytes b;
      for (int i = 0; i < 1000; ++i) b += frame("HWMPcapa");
      return b;
    }();
    // Sent until the server hangs up.
    for (int i = 0; i < 5000 && stuck.send(burst); ++i) {
    }
    EXPECT_TRUE(connectedNow(false));
    EXPECT_TRUE(stuck.closedByServer());
  }
  EXPECT_GE(countOf(logText(), "tcp reply backlog, client disconnected"), 1u);
  multiPskPeer next(port);
  ASSERT_TRUE(next.sendFrame("Pversion"));
  EXPECT_EQ(next.read(13), versionReply);
}

TEST(multiPskBadInput, aClientThatStopsReadingLosesIqFramesAndTheStreamGoesOn) {
  linkRig l(freePortRun(1));
  multiPskPeer peer(l.portInUse(), "127.0.0.1", 4096);
  const std::size_t logStart = logText().size();
  ASSERT_TRUE(peer.sendFrame(initHwmp(7100000)));
  ASSERT_TRUE(waitSeen([](seen& s) { return lastOf(s.sending); }));

  // Far more than the socket buffers and the outbound limit hold together.
  const int blocks = 6000;
  const auto block = toneBlock(0.1, 1000, 0);
  l.demodulate(std::vector<vc::buff<vc::complexFloat>>(blocks, block));
  const auto frames = framesBeforeVersion(peer);
  ASSERT_GT(frames.size(), 0u);
  ASSERT_LT(frames.size(), static_cast<std::size_t>(blocks));
  for (const auto& f : frames) {
    ASSERT_EQ(f.size(), 2060u);
    ASSERT_EQ(f.substr(0, 8), "TXHWdata");
  }
  // What was not sent is counted, once for each stall: sent and dropped make up every block.
  std::size_t stalls = 0;
  EXPECT_TRUE(eventually([&] {
    const std::string log = logText().substr(logStart);
    stalls = countOf(log, "tcp stream backlog, IQ frames dropped");
    std::size_t dropped = 0, cleared = 0;
    const std::regex counted("tcp stream backlog cleared, (\\d+) IQ frames dropped");
    for (auto it = std::sregex_iterator(log.begin(), log.end(), counted); it != std::sregex_iterator(); ++it, ++cleared)
      dropped += std::stoul((*it)[1]);
    return cleared == stalls && frames.size() + dropped == static_cast<std::size_t>(blocks);
  }));
  EXPECT_GE(stalls, 1u);
}

TEST(multiPskBadInput, releaseAndDetachCloseTheConnectionOfASilentClient) {
  {
    linkRig l(freePortRun(1));
    multiPskPeer silent(l.portInUse());
    ASSERT_TRUE(connectedNow(true));
    l.release();
    EXPECT_TRUE(silent.closedByServer());
  }
  {
    linkRig l(freePortRun(1));
    multiPskPeer silent(l.portInUse());
    ASSERT_TRUE(connectedNow(true));
    // The channel takes another mode and the front end lets go of this one: it ends there.
    void* other = ssbModDemod_create();
    vtrx_setModulation(l.rig->h, other);
    vc::releaseHandle(l.rig->modeHandle);
    l.rig->modeHandle = nullptr;
    l.rig->mode.reset();
    l.mode.reset();
    MultiPskModDemod_release(l.handle);
    l.handle = nullptr;
    EXPECT_TRUE(silent.closedByServer());
    ssbModDemod_release(other);
  }
}

}  // namespace
