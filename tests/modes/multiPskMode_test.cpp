// The MultiPSK link through its exports, the mode on a channel of the test radio, and a loopback
// client playing MultiPSK on the other end of the socket.
#include "modes/multipsk/MultiPskModDemod.h"

#include <gtest/gtest.h>
#include <spdlog/spdlog.h>
#include <unistd.h>

#include <cmath>
#include <cstdlib>
#include <mutex>
#include <string>
#include <vector>

#include "multiPskRig.h"

namespace {

using namespace vc::test;

TEST(multiPskMode, answersVersionAndCapabilitiesByteForByte) {
  linkRig l(freePortRun(1));
  multiPskPeer peer(l.portInUse());
  ASSERT_TRUE(peer.connected());
  EXPECT_TRUE(connectedNow(true));

  ASSERT_TRUE(peer.sendFrame("Pversion"));
  EXPECT_EQ(peer.read(13), versionReply);

  ASSERT_TRUE(peer.sendFrame("HWMPcapa"));
  const bytes capabilities = bytes("\x34\x00\x00\x00", 4) + "HWMPcapa" + "\x08" "VestaRig" "\x03" "1.0" "\x05" "Hello" +
                             "\x01" "3" "\x05" "48000" "\x0f" "24000..40000000" + bytes(1, '\0');
  ASSERT_EQ(capabilities.size(), 56u);
  EXPECT_EQ(peer.read(56), capabilities);

  // "Received" and tags it does not know are taken without an answer.
  ASSERT_TRUE(peer.sendFrame("Received"));
  ASSERT_TRUE(peer.sendFrame("Whatever and more"));
  EXPECT_TRUE(framesBeforeVersion(peer).empty());

  peer.close();
  EXPECT_TRUE(connectedNow(false));
}

TEST(multiPskMode, startsOnAWholeInitHwmpAndStreamsEachBlockAsQAndIPairs) {
  linkRig l(freePortRun(1));
  multiPskPeer peer(l.portInUse());
  ASSERT_TRUE(connectedNow(true));

  // 17 bytes are one short: nothing is tuned and blocks give no frames.
  ASSERT_TRUE(peer.sendFrame(initHwmp(7074000, 17)));
  EXPECT_TRUE(framesBeforeVersion(peer).empty());
  l.demodulate({toneBlock(0.005, 1000, 0)});
  EXPECT_TRUE(framesBeforeVersion(peer).empty());

  ASSERT_TRUE(peer.sendFrame(initHwmp(7074000)));
  EXPECT_TRUE(waitSeen([](seen& s) { return lastOf(s.vfo) == 7074000 && lastOf(s.sending); }));
  {
    std::lock_guard<std::mutex> lock(seen::now().lock);
    EXPECT_EQ(seen::now().sending, std::vector<bool>{true});
  }

  // The first sample, (0.01, 0.002), clips on its I value: the gain falls to 32000 / 0.01 and
  // stays there for the tone of level 0.005 that follows and for the quieter block after it.
  auto first = toneBlock(0.005, 1000, 1);
  first[0] = vc::complexFloat(0.01f, 0.002f);
  const auto second = toneBlock(0.001, 1000, 512);
  l.demodulate({first, second});

  const auto header = peer.read(4);
  ASSERT_TRUE(header);
  EXPECT_EQ(readLe32(*header, 0), 2060);  // 2064 bytes with the length
  const double levels[2] = {16000.0, 3200.0};
  const int starts[2] = {1, 512};
  for (int b = 0; b < 2; ++b) {
    const auto payload = b == 0 ? peer.read(2060) : peer.readFrame();
    ASSERT_TRUE(payload);
    ASSERT_EQ(payload->size(), 2060u);
    EXPECT_EQ(payload->substr(0, 8), "TXHWdata");
    EXPECT_EQ(readLe32(*payload, 8), 2048);
    for (std::size_t i = 0; i < 512; ++i) {
      const int16_t q = readLe16(*payload, 12 + 4 * i);
      const int16_t in = readLe16(*payload, 14 + 4 * i);
      if (b == 0 && i == 0) {
        EXPECT_EQ(q, 6400);
        EXPECT_EQ(in, 32000);
        continue;
      }
      const double phase = 2 * M_PI * 1000 * static_cast<double>(starts[b] + static_cast<int>(i)) / 48000.0;
      EXPECT_NEAR(q, levels[b] * std::sin(phase), 1.0) << b << " " << i;
      EXPECT_NEAR(in, levels[b] * std::cos(phase), 1.0) << b << " " << i;
    }
  }
  EXPECT_TRUE(framesBeforeVersion(peer).empty());
}

TEST(multiPskMode, streamsEveryReceiveBlockOfTheChannel) {
  linkRig l(freePortRun(1));
  multiPskPeer peer(l.portInUse());
  ASSERT_TRUE(peer.sendFrame(initHwmp(7100000)));
  ASSERT_TRUE(waitSeen([](seen& s) { return lastOf(s.sending); }));

  // A tone 1 kHz above the dial, well inside the channel's pass band.
  const int blocks = 40;
  const double offset = 7101000.0 - static_cast<double>(l.rig->centre());
  l.rig->feed(toneIQ(blocks * 512, offset, 0.25, 48000));
  const auto frames = framesBeforeVersion(peer);
  ASSERT_EQ(frames.size(), static_cast<std::size_t>(blocks));
  // Past the filter's start, each pair is the tone turning forwards by 2 pi 1000 / 48000 a
  // sample: Q and I in their places, at one steady level.
  const double step = 2 * M_PI * 1000 / 48000;
  for (std::size_t f = 4; f < frames.size(); ++f) {
    ASSERT_EQ(frames[f].size(), 2060u);
    std::complex<double> previous;
    for (std::size_t i = 0; i < 512; ++i) {
      const std::complex<double> z(readLe16(frames[f], 14 + 4 * i), readLe16(frames[f], 12 + 4 * i));
      EXPECT_GT(std::abs(z), 10000.0);
      if (i > 0) {
        EXPECT_NEAR(std::arg(z / previous), step, 0.01) << f << " " << i;
      }
      previous = z;
    }
  }
}

TEST(multiPskMode, retunesOnSetHwloAndReportsDialChangesOnlyWhileSending) {
  linkRig l(freePortRun(1));
  multiPskPeer peer(l.portInUse());
  ASSERT_TRUE(connectedNow(true));

  // Not sending: the client's retune reaches vfo, and the dial change sends nothing back.
  ASSERT_TRUE(peer.sendFrame(setHwlo(7040000)));
  EXPECT_TRUE(waitSeen([](seen& s) { return lastOf(s.vfo) == 7040000; }));
  vtrx_setvfo(l.rig->h, 7041000);
  settle(l.rig->h);
  EXPECT_TRUE(framesBeforeVersion(peer).empty());

  ASSERT_TRUE(peer.sendFrame(initHwmp(7074000)));
  ASSERT_TRUE(waitSeen([](seen& s) { return lastOf(s.vfo) == 7074000 && lastOf(s.sending); }));
  EXPECT_TRUE(framesBeforeVersion(peer).empty()) << "the start's own tuning is not echoed";

  // Sending: a dial change goes to MultiPSK, the low 32 bits of it.
  for (const int64_t dial : {int64_t{14074000}, int64_t{5000000000}}) {
    vtrx_setvfo(l.rig->h, dial);
    settle(l.rig->h);
    const auto frames = framesBeforeVersion(peer);
    ASSERT_EQ(frames.size(), 1u);
    EXPECT_EQ(frames[0], setHwlo(static_cast<int32_t>(static_cast<uint32_t>(dial))));
  }

  // "Bug_on_P" stops the stream: no more blocks, no more dial changes.
  ASSERT_TRUE(peer.sendFrame("Bug_on_P"));
  EXPECT_TRUE(waitSeen([](seen& s) { return !lastOf(s.sending); }));
  l.demodulate({toneBlock(0.1, 1000, 0)});
  vtrx_setvfo(l.rig->h, 7010000);
  settle(l.rig->h);
  EXPECT_TRUE(framesBeforeVersion(peer).empty());
}

TEST(multiPskMode, followsTheConnectionAndServesASecondClientOnlyAfterTheFirst) {
  linkRig l(freePortRun(1));
  const int port = l.portInUse();
  auto first = std::make_unique<multiPskPeer>(port);
  ASSERT_TRUE(connectedNow(true));
  ASSERT_TRUE(first->sendFrame(initHwmp(7074000)));
  ASSERT_TRUE(waitSeen([](seen& s) { return lastOf(s.sending); }));

  // The second waits in the backlog: its request is not read while the first is served.
  multiPskPeer second(port);
  ASSERT_TRUE(second.connected());
  ASSERT_TRUE(second.sendFrame("Pversion"));
  EXPECT_TRUE(framesBeforeVersion(*first).empty());
  EXPECT_TRUE(second.nothingWaiting());

  first.reset();
  EXPECT_EQ(second.read(13), versionReply);
  EXPECT_TRUE(waitSeen([](seen& s) { return s.connected.size() == 3; }));
  {
    std::lock_guard<std::mutex> lock(seen::now().lock);
    EXPECT_EQ(seen::now().sending, (std::vector<bool>{true, false}));
    EXPECT_EQ(seen::now().connected, (std::vector<bool>{true, false, true}));
  }
}

TEST(multiPskMode, assemblesFramesWrittenByteByByteAndManyInOneWrite) {
  linkRig l(freePortRun(1));
  multiPskPeer peer(l.portInUse());
  const bytes requests = frame("Pversion") + frame("HWMPcapa") + frame("Whatever") + frame("Pversion");
  ASSERT_TRUE(peer.send(requests));
  const auto together = peer.read(13 + 56 + 13);
  ASSERT_TRUE(together);
  ASSERT_TRUE(peer.sendByteByByte(requests));
  EXPECT_EQ(peer.read(13 + 56 + 13), together);
  EXPECT_EQ(together->substr(0, 13), versionReply);
  EXPECT_EQ(together->substr(69), versionReply);
}

TEST(multiPskMode, takesConsecutivePortsSkipsAHeldOneAndFreesItsPortOnRelease) {
  const int base = freePortRun(4);

  // Nothing is published before the mode is attached.
  void* idle = MultiPskModDemod_create();
  MultiPskModDemod_bindport(idle, onPort<9>);
  settle(idle);
  EXPECT_EQ(vc::handleAs<vc::MultiPskModDemod>(idle)->port.get(), 50001);
  int deletedBefore = 0;
  {
    std::lock_guard<std::mutex> lock(seen::now().lock);
    deletedBefore = seen::now().deleted;
  }
  asyncObject_bindDeleted(idle, onDeleted);
  MultiPskModDemod_release(idle);
  ASSERT_TRUE(waitSeen([&](seen& s) { return s.deleted > deletedBefore; }));

  auto a = std::make_unique<linkRig>(base);
  linkRig b(base);
  EXPECT_EQ(a->portInUse<0>(), base);
  EXPECT_EQ(b.portInUse<1>(), base + 1);
  {
    portHolder held(base + 2);
    ASSERT_TRUE(held.held());
    linkRig c(base);
    EXPECT_EQ(c.portInUse<2>(), base + 3);
  }
  {
    std::lock_guard<std::mutex> lock(seen::now().lock);
    EXPECT_TRUE(seen::now().ports[9].empty());
  }

  // Once the first mode has ended (its release waits for that) its port serves a new one.
  a.reset();
  linkRig d(base);
  EXPECT_EQ(d.portInUse<3>(), base);
  multiPskPeer peer(base);
  ASSERT_TRUE(peer.sendFrame("Pversion"));
  EXPECT_EQ(peer.read(13), versionReply);
}

TEST(multiPskMode, startsFromTheDefaultWhenThePortIsOutOfRange) {
  linkRig l(0);
  const int32_t port = l.portInUse();
  EXPECT_GE(port, 50001);
  EXPECT_LT(port, 50021);
  EXPECT_NE(logText().find("MultiPskModDemod port 0 out of range"), std::string::npos);
}

TEST(multiPskMode, namesThePortAfterTheLastTriedWhenTwentyAreTaken) {
  const int base = freePortRun(21);
  std::vector<std::unique_ptr<portHolder>> held;
  for (int p = base; p < base + 20; ++p) held.push_back(std::make_unique<portHolder>(p));
  for (const auto& h : held) ASSERT_TRUE(h->held());
  linkRig l(base);
  EXPECT_EQ(l.portInUse(), base + 20);
  EXPECT_NE(logText().find("MultiPskModDemod no port to listen on from " + std::to_string(base) + " to " +
                           std::to_string(base + 19)),
            std::string::npos);
  // The mode goes on as a plain receiver.
  EXPECT_EQ(l.rig->onChannel([&] { return l.mode->demodulate(toneBlock(0.5, 1000, 0)).count; }), 512u);
}

// The check runs in a process of its own (marked by VESTA_MULTIPSK_ADDRESS_CHILD), with the address
// variable set or not before the library starts; the library's threads never see it change.
void connectFromAnotherLoopbackAddress() {
  const char* opened = std::getenv("VESTACORE_MULTIPSK_ADDRESS");
  linkRig l(freePortRun(1));
  const int port = l.portInUse();
  multiPskPeer local(port, "127.0.0.1");
  ASSERT_TRUE(local.connected());
  local.close();
  ASSERT_TRUE(connectedNow(false));
  multiPskPeer other(port, "127.0.0.2");
  if (opened && std::string(opened) == "0.0.0.0") {
    ASSERT_TRUE(other.connected());
    ASSERT_TRUE(other.sendFrame("Pversion"));
    EXPECT_EQ(other.read(13), versionReply);
  } else {
    EXPECT_FALSE(other.connected());
    EXPECT_EQ(other.connectError(), ECONNREFUSED);
  }
}

std::string selfPath() {
  char path[4096];
  const ssize_t n = ::readlink("/proc/self/exe", path, sizeof path - 1);
  return n > 0 ? std::string(path, static_cast<std::size_t>(n)) : std::string();
}

TEST(multiPskAddress, listensOnLoopbackAloneUnlessTheAddressIsOpened) {
  if (std::getenv("VESTA_MULTIPSK_ADDRESS_CHILD")) {
    connectFromAnotherLoopbackAddress();
    return;
  }
  std::string child = selfPath();
  child.insert(0, 1, '\'');
  child.append("' --gtest_filter=multiPskAddress.listensOnLoopbackAloneUnlessTheAddressIsOpened > /dev/null");
  for (const char* setting : {"env -u VESTACORE_MULTIPSK_ADDRESS VESTA_MULTIPSK_ADDRESS_CHILD=1 ",
                              "env VESTACORE_MULTIPSK_ADDRESS=0.0.0.0 VESTA_MULTIPSK_ADDRESS_CHILD=1 "}) {
    std::string command(setting);
    command.append(child);
    EXPECT_EQ(std::system(command.c_str()), 0) << setting;
  }
}

}  // namespace
