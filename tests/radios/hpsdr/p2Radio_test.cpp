// HpsdrNpRadio against the protocol-2 simulator, driven through the exports as a front end does.
// Each case has loopback addresses of its own (127.0.0.120 and up), so the cases run in
// parallel. IQ and audio are checked with numpy; command packets against the protocol's layout
// as the simulator decodes it.
#include "radios/hpsdr/HpsdrNpRadio.h"

#include <gtest/gtest.h>
#include <poll.h>

#include <climits>
#include <cmath>
#include <complex>
#include <map>
#include <mutex>
#include <string>
#include <vector>

#include "eventually.h"
#include "files.h"
#include "p2Simulator.h"
#include "radioTestKit.h"
#include "runtime/apiHandle.h"
#include "runtime/arrayHandle.h"
#include "runtime/startup.h"

extern "C" {
void* HpsdrNpRadio_create();
void HpsdrNpRadio_release(void*);
void HpsdrNpRadio_setipAddress(void*, const char*);
void HpsdrNpRadio_setrxGain(void*, int32_t);
void HpsdrNpRadio_setmaxRxRFGain(void*, int32_t);
void HpsdrNpRadio_bindadcOvl(void*, void (*)(bool));
void HpsdrNpRadio_bindadcPeak(void*, void (*)(double));
void HpsdrNpRadio_bindadcPeakDBFS(void*, void (*)(double));
void HpsdrNpRadio_bindep6SeqErrors(void*, void (*)(int32_t));
void Radio_start(void*);
void Radio_stop(void*);
void Radio_setSampleRate(void*, int32_t);
void Radio_setmaxHwReceivers(void*, int32_t);
void Radio_addVtrx(void*, int64_t, int32_t, int32_t);
void Radio_bindvtrxAdded(void*, void (*)(void*, int64_t, int32_t, int32_t));
void vtrx_setvfo(void*, int64_t);
void vtrx_setSendAudio(void*, bool);
void vtrx_setModulation(void*, void*);
void vtrx_setRxFilter(void*, int32_t, int32_t);
void vtrx_start(void*);
void vtrx_bindnewAudio(void*, void (*)(void*));
void vtrx_bindsignalStrength(void*, void (*)(double));
void vtrx_release(void*);
void* sigGenModDemod_create();
void sigGenModDemod_release(void*);
}

namespace {

using vc::complexFloat;
using vc::HpsdrNpRadio;
using vc::test::p2Simulator;

using namespace vc::test::hpsdrKit;

std::string logPath() { return startLibrary("p2Radio"); }

// What the audio and meter callbacks deliver, under seenLock.
std::vector<std::vector<float>> audioBlocks;
std::map<std::string, std::vector<double>> values;

void record(const std::string& name, double v) {
  std::lock_guard<std::mutex> l(seenLock);
  values[name].push_back(v);
}

uint32_t phaseWord(double hz) { return static_cast<uint32_t>(std::llround(hz * 4294967296.0 / p2Simulator::clockHz)); }

// The packets of one start: one general packet, then the DDC-specific packets, one transmitter
// packet and the high-priority packets, first sent in that order.
struct startPackets {
  explicit startPackets(const p2Simulator& sim)
      : g(sim.generalPackets()), d(sim.ddcSpecificPackets()), t(sim.transmitterPackets()), h(sim.highPriorityPackets()) {}
  std::vector<p2Simulator::generalPacket> g;
  std::vector<p2Simulator::ddcSpecificPacket> d;
  std::vector<p2Simulator::transmitterPacket> t;
  std::vector<p2Simulator::highPriorityPacket> h;
};

void expectStartOrder(const startPackets& p) {
  ASSERT_EQ(p.g.size(), 1u);
  ASSERT_EQ(p.t.size(), 1u);
  ASSERT_FALSE(p.d.empty());
  ASSERT_FALSE(p.h.empty());
  EXPECT_LT(p.g[0].order, p.d[0].order);
  EXPECT_LT(p.d[0].order, p.t[0].order);
  EXPECT_LT(p.t[0].order, p.h[0].order);
}

class p2RadioTest : public ::testing::Test {
 protected:
  void SetUp() override {
    logPath();
    forgetSeen();
    std::lock_guard<std::mutex> l(seenLock);
    audioBlocks.clear();
    values.clear();
  }
  void TearDown() override {
    for (void* m : modes) sigGenModDemod_release(m);
    if (handle) {
      EXPECT_TRUE(releaseAll());
    }
  }

  void makeRadio(const std::string& ip) {
    handle = HpsdrNpRadio_create();
    radio = vc::handleAs<HpsdrNpRadio>(handle);
    HpsdrNpRadio_setipAddress(handle, ip.c_str());
    Radio_bindvtrxAdded(handle, noteChannel);
  }
  // Runs f on the radio's executor behind everything queued there, and waits for it.
  template <class F>
  auto onExecutor(F f) {
    return vc::test::hpsdrKit::onExecutor(*radio, f);
  }
  // After a stop: waits until the radio has read everything the simulator sent and the simulator
  // has recorded every command packet the radio sent. Microphone packets still queued at the stop
  // pace a few more command packets (many, after a stall of the simulator's thread), which must
  // not be taken for the next start's.
  void settleAfterStop(p2Simulator& sim) {
    sim.sendDdcNow(0);
    const uint32_t next = sim.nextDdcSequence(0);
    const auto expected = [&] { return static_cast<uint32_t>(radio->receiverRecords()[0].sequence); };
    ASSERT_TRUE(until([&] { return onExecutor(expected) == next; }));
    ASSERT_TRUE(until([&] { return sim.commandsRecorded() == static_cast<uint64_t>(radio->link()->sentPackets()); }));
  }
  // Every update of the packets handled so far has been delivered.
  void barrier() {
    onExecutor([] {});
    pump();
  }
  // Starts the radio and every channel it announced with IQ on; the channel `listen` (or none
  // when negative) also gets a mode that plays the upper sideband, with its audio bound.
  void startListening(std::size_t channels, int listen = -1) {
    Radio_start(handle);
    ASSERT_TRUE(until([&] { return channelsSeen().size() >= channels; }));
    const auto all = channelsSeen();
    for (std::size_t k = 0; k < all.size(); ++k) {
      void* h = all[k];
      collectIQ(h);
      if (static_cast<int>(k) == listen) {
        void* mode = sigGenModDemod_create();
        modes.push_back(mode);
        vtrx_setModulation(h, mode);
        vtrx_setRxFilter(h, 200, 3000);
        vtrx_bindnewAudio(h, [](void* header) {
          auto* a = static_cast<vc::arrayHandle*>(header);
          auto b = vc::buffFromHandle<float>(*a);
          std::lock_guard<std::mutex> l(seenLock);
          audioBlocks.emplace_back(b.begin(), b.end());
          vc::deleteBuff(a);
        });
        vtrx_bindsignalStrength(h, [](double v) { record("signalStrength", v); });
        vtrx_setSendAudio(h, true);
      }
      vtrx_start(h);
    }
  }
  static std::size_t blockCount() {
    std::lock_guard<std::mutex> l(seenLock);
    return iqBlocks.size();
  }
  static std::vector<double> history(const std::string& name) {
    std::lock_guard<std::mutex> l(seenLock);
    return values[name];
  }
  static double last(const std::string& name) {
    const auto h = history(name);
    return h.empty() ? std::nan("") : h.back();
  }
  void bindMeters() {
    HpsdrNpRadio_bindadcOvl(handle, [](bool v) { record("adcOvl", v); });
    HpsdrNpRadio_bindadcPeak(handle, [](double v) { record("adcPeak", v); });
    HpsdrNpRadio_bindadcPeakDBFS(handle, [](double v) { record("adcPeakDBFS", v); });
    HpsdrNpRadio_bindep6SeqErrors(handle, [](int32_t v) { record("ep6SeqErrors", v); });
  }
  // Releases every handle of the radio and its channels; true once they are all gone, with
  // every update they posted delivered (so the next case hears nothing of them).
  bool releaseAll() {
    std::vector<std::weak_ptr<vc::asyncObject>> gone{radio};
    radio.reset();
    for (void* h : channelsSeen()) {
      gone.push_back(vc::handleAs<vc::asyncObject>(h));
      vtrx_release(h);
    }
    {
      std::lock_guard<std::mutex> l(seenLock);
      addedChannels.clear();
    }
    HpsdrNpRadio_release(handle);
    handle = nullptr;
    // Pending packet tasks, chunks and updates hold them a little longer.
    const bool released = until([&] {
      return std::all_of(gone.begin(), gone.end(), [](const auto& w) { return w.expired(); });
    });
    pump();
    return released;
  }

  void* handle = nullptr;
  std::shared_ptr<HpsdrNpRadio> radio;
  std::vector<void*> modes;
};

struct toneCase {
  const char* what;
  int octet;
  int32_t rate;
  std::vector<int64_t> channels;  // vfo of each channel; each gets a DDC of its own
  double toneOffset;              // Hz above each channel's vfo, inside the upper sideband
  int32_t rxGain;
  int listen;  // the channel whose audio is checked
};

class p2Tones : public p2RadioTest, public ::testing::WithParamInterface<toneCase> {};

TEST_P(p2Tones, reachTheChannelsAtTheirFrequencies) {
  const toneCase& c = GetParam();
  p2Simulator sim(c.octet);
  std::vector<p2Simulator::tone> tones;
  for (int64_t f : c.channels) tones.push_back({static_cast<double>(f) + c.toneOffset, 0.25});
  sim.setTones(tones);
  makeRadio(sim.ip());
  HpsdrNpRadio_setrxGain(handle, c.rxGain);
  Radio_setmaxHwReceivers(handle, static_cast<int32_t>(c.channels.size()));
  Radio_setSampleRate(handle, c.rate);
  for (int64_t f : c.channels) Radio_addVtrx(handle, f, 0, 0);
  startListening(c.channels.size(), c.listen);
  ASSERT_TRUE(sim.waitFor([&] {
    const auto d = sim.lastDdcSpecific();
    return d && d->enabledCount() == static_cast<int>(c.channels.size()) && d->ddc[0].rateKHz == c.rate / 1000;
  }));
  const std::size_t skip = 8, use = 8, audioSkip = 16, audioUse = 16;
  std::vector<std::vector<std::complex<double>>> streams;
  std::vector<double> rates;
  for (int64_t f : c.channels) {
    const auto centre = static_cast<double>(f);
    ASSERT_TRUE(until([&] { return blocksAt(centre, skip).size() >= use; })) << c.what << " " << f;
    const auto blocks = blocksAt(centre, skip);
    EXPECT_EQ(blocks.front().rate, c.rate);
    streams.emplace_back();
    for (std::size_t k = 0; k < use; ++k)
      for (auto s : blocks[k].samples) streams.back().emplace_back(s.real(), s.imag());
    rates.push_back(c.rate);
  }
  ASSERT_TRUE(until([&] {
    std::lock_guard<std::mutex> l(seenLock);
    return audioBlocks.size() >= audioSkip + audioUse;
  })) << c.what;
  {
    std::lock_guard<std::mutex> l(seenLock);
    streams.emplace_back();
    for (std::size_t k = audioSkip; k < audioSkip + audioUse; ++k)
      for (float s : audioBlocks[k]) streams.back().emplace_back(s, 0.0);
    rates.push_back(48000);
  }
  const auto found = strongestTones(streams, rates);
  ASSERT_EQ(found.size(), streams.size());
  // 0.25 of full scale, compensated for the receive gain.
  const double amplitude = 0.25 / std::pow(10.0, c.rxGain / 20.0);
  for (std::size_t k = 0; k < c.channels.size(); ++k) {
    const double resolution = c.rate / static_cast<double>(streams[k].size());
    EXPECT_NEAR(found[k].first, c.toneOffset, resolution) << c.what << " " << c.channels[k];
    EXPECT_NEAR(found[k].second, amplitude, 0.02 * amplitude) << c.what << " " << c.channels[k];
  }
  // The audio of a real signal peaks at plus and minus its frequency alike.
  EXPECT_NEAR(std::abs(found.back().first), c.toneOffset, 48000.0 / streams.back().size()) << c.what << " audio";
}

// 61.44 MHz is the edge of the first Nyquist zone: 70 MHz lies in zone 1 (odd, I and Q
// exchanged), 130 MHz in zone 2 (even again, its phase word wraps past the clock).
INSTANTIATE_TEST_SUITE_P(
    rates, p2Tones,
    ::testing::Values(toneCase{"one DDC at 48k, zone 0", 120, 48000, {14200000}, 1500.0, 0, 0},
                      toneCase{"one DDC at 192k, zone 1", 121, 192000, {70000000}, 1200.0, 0, 0},
                      toneCase{"one DDC at 96k, zone 2, with gain", 122, 96000, {130000000}, 2000.0, 6, 0},
                      toneCase{"four DDCs at 384k, one in zone 1", 123, 384000, {1900000, 7100000, 70100000, 50100000},
                               1000.0, 0, 2},
                      toneCase{"eight DDCs at 48k", 124, 48000,
                               {1900000, 3600000, 7100000, 10100000, 14100000, 18100000, 21100000, 75000000}, 2500.0, 0,
                               7}),
    [](const auto& info) { return "case" + std::to_string(info.index); });

TEST_F(p2RadioTest, commandPacketsFollowTheProperties) {
  p2Simulator sim(130);
  makeRadio(sim.ip());
  HpsdrNpRadio_setmaxRxRFGain(handle, 31);
  startListening(1);
  ASSERT_TRUE(sim.waitFor([&] { return sim.running(); }));
  {
    const startPackets p(sim);
    ASSERT_NO_FATAL_FAILURE(expectStartOrder(p));
    const auto& g = p.g;
    const auto& d = p.d;
    const auto& t = p.t;
    const auto& h = p.h;
    EXPECT_EQ(g[0].length, 60u);
    EXPECT_EQ(std::vector<uint16_t>({g[0].ddcSpecificPort, g[0].transmitterPort, g[0].highPriorityPort, g[0].statusPort,
                                     g[0].audioPort, g[0].transmitIqPort, g[0].firstDdcPort, g[0].micPort,
                                     g[0].widebandPort}),
              std::vector<uint16_t>({1025, 1026, 1027, 1025, 1028, 1029, 1035, 1026, 1027}));
    EXPECT_EQ(g[0].widebandEnable, 1);
    EXPECT_EQ(g[0].widebandSamples, 512);
    EXPECT_EQ(g[0].widebandBits, 16);
    EXPECT_EQ(g[0].widebandPeriodMs, 20);
    EXPECT_EQ(g[0].widebandPacketsPerFrame, 32);
    EXPECT_TRUE(g[0].phaseWords);
    EXPECT_EQ(g[0].byte58, 0x01);
    EXPECT_EQ(g[0].byte59, 0x03);
    EXPECT_EQ(ntohs(g[0].from.sin_port), sim.hostPort());
    EXPECT_EQ(d[0].length, 1444u);
    EXPECT_EQ(d[0].adcs, 2);
    EXPECT_EQ(d[0].enabledCount(), 1);
    EXPECT_EQ(d[0].ddc[0].rateKHz, 48);
    EXPECT_EQ(d[0].ddc[0].bits, 24);
    EXPECT_EQ(t[0].length, 60u);
    EXPECT_EQ(t[0].dacs, 1);
    EXPECT_EQ(t[0].cwMode, 0xB8);
    EXPECT_EQ(t[0].sidetoneHz, 600);
    EXPECT_EQ(t[0].keyerSpeed, 25);
    EXPECT_EQ(t[0].keyerWeight, 50);
    EXPECT_EQ(t[0].hangMs, 310);
    EXPECT_EQ(t[0].rfDelayMs, 20);
    EXPECT_EQ(t[0].rateKHz, 192);
    EXPECT_EQ(t[0].micControl, 0x04);
    EXPECT_EQ(t[0].lineInGain, 23);
    EXPECT_EQ(t[0].last, (std::array<uint8_t, 3>{0x1F, 0x1F, 0x1F}));
    EXPECT_EQ(h[0].length, 1444u);
    EXPECT_TRUE(h[0].run);
    // The first channel, made by the start, tunes DDC 0 and the transmitter.
    EXPECT_EQ(h[0].ddcPhase[0], phaseWord(14095600));
    EXPECT_EQ(h[0].ducPhase, phaseWord(14095600));
    EXPECT_EQ(h[0].filterWord, 0x21001000u);
    EXPECT_EQ(h[0].attenuatorAdc0, 31);
  }
  void* channel = channelsSeen()[0];
  auto arrives = [&](const std::function<bool(const p2Simulator::highPriorityPacket&,
                                              const p2Simulator::ddcSpecificPacket&)>& pred) {
    return sim.waitFor([&] {
      const auto h = sim.lastHighPriority();
      const auto d = sim.lastDdcSpecific();
      return h && d && pred(*h, *d);
    });
  };
  // The worked example of the protocol: 7.074 MHz is 0E BC CC CD.
  vtrx_setvfo(channel, 7074000);
  EXPECT_TRUE(arrives([](const auto& h, const auto&) { return h.ddcPhase[0] == 0x0EBCCCCDu; }));
  Radio_setSampleRate(handle, 192000);
  EXPECT_TRUE(arrives([](const auto&, const auto& d) { return d.ddc[0].rateKHz == 192; }));
  HpsdrNpRadio_setrxGain(handle, 10);
  EXPECT_TRUE(arrives([](const auto& h, const auto&) { return h.attenuatorAdc0 == 21; }));
  Radio_setmaxHwReceivers(handle, 3);
  Radio_addVtrx(handle, 21074000, 0, 0);
  EXPECT_TRUE(arrives([](const auto& h, const auto& d) {
    // DDCs above the receivers in use carry receiver 0's frequency; all three get a block.
    return d.enabledCount() == 2 && d.ddc[2].rateKHz == 192 && h.ddcPhase[1] == phaseWord(21074000) &&
           h.ddcPhase[2] == h.ddcPhase[0];
  }));
  ASSERT_TRUE(sim.waitFor([&] { return sim.highPriorityPackets().size() > 12; }));

  // While running, the microphone stream paces the packets: one DDC-specific packet after the
  // 16th and one high-priority packet after the 32nd of every 32, never ahead of them.
  // Each high-priority packet follows its DDC-specific one: taken first, every one has its pair.
  const auto h = sim.highPriorityPackets();
  const auto d = sim.ddcSpecificPackets();
  for (std::size_t k = 1; k < h.size(); ++k) {
    EXPECT_GE(h[k].micBefore, 32 * k) << k;
    EXPECT_LT(d[k].order, h[k].order) << k;
    EXPECT_GE(d[k].micBefore, 32 * k - 16) << k;
    if (k + 1 < d.size()) {
      EXPECT_LT(h[k].order, d[k + 1].order) << k;
    }
  }
}

TEST_F(p2RadioTest, metersArePublished) {
  p2Simulator sim(131);
  sim.setTones({{14095600.0 + 1500.0, 0.25}});
  sim.setWidebandPeak(16384);
  sim.setOverload(1);
  makeRadio(sim.ip());
  bindMeters();
  startListening(1, 0);
  // The two meters are published one after the other, so a drain can hold the first alone.
  EXPECT_TRUE(until([] { return last("adcPeak") == 0.5 && std::abs(last("adcPeakDBFS") + 6.0206) < 1e-4; }))
      << last("adcPeak") << " " << last("adcPeakDBFS");
  EXPECT_TRUE(until([] { return last("adcOvl") == 1.0; }));
  sim.setOverload(0);
  EXPECT_TRUE(until([] { return last("adcOvl") == 0.0; }));
  sim.setWidebandPeak(0);
  EXPECT_TRUE(until([] { return last("adcPeak") == 0.0 && last("adcPeakDBFS") == -100.0; }));
  // The channel's meter: the filter's peak power p of a tone at a quarter of full scale gives
  // 10 log10(10 p), about -2.04 dB.
  EXPECT_TRUE(until([] { return std::abs(last("signalStrength") - 10.0 * std::log10(10.0 * 0.0625)) < 1.0; }))
      << last("signalStrength");
}

TEST_F(p2RadioTest, stopStartAndReleaseOfAStartedRadio) {
  p2Simulator sim(132);
  makeRadio(sim.ip());
  bindMeters();
  startListening(1);
  ASSERT_TRUE(until([&] { return sim.running() && blockCount() > 4; }));
  Radio_stop(handle);
  ASSERT_TRUE(sim.waitFor([&] { return !sim.running(); }));
  EXPECT_FALSE(sim.lastHighPriority()->run);
  ASSERT_NO_FATAL_FAILURE(settleAfterStop(sim));
  sim.clearRecords();
  const std::size_t before = blockCount();
  Radio_start(handle);
  ASSERT_TRUE(until([&] { return sim.running() && blockCount() > before + 4; }));
  const startPackets p(sim);
  ASSERT_NO_FATAL_FAILURE(expectStartOrder(p));
  EXPECT_TRUE(p.h[0].run);
  // The streams start again at sequence 0: one gap.
  barrier();
  EXPECT_EQ(history("ep6SeqErrors"), std::vector<double>{1.0});
  EXPECT_EQ(channelsSeen().size(), 1u);
  EXPECT_TRUE(releaseAll());
  // The release stopped the hardware as Radio_stop would.
  EXPECT_TRUE(sim.waitFor([&] { return !sim.running(); }));
  EXPECT_FALSE(sim.lastHighPriority()->run);
}

TEST_F(p2RadioTest, countsAndGainsBeyondWhatTheProtocolCarriesAreHeldAtTheSet) {
  makeRadio("");
  const struct {
    void (*set)(void*, int32_t);
    int32_t value, held;
    vc::asyncProperty<int32_t> HpsdrNpRadio::*property;
    const char* line;
  } cases[] = {
      {Radio_setmaxHwReceivers, INT_MAX, 80, &HpsdrNpRadio::maxHwReceivers, "HpsdrNpRadio maxHwReceivers 2147483647 clamped to 80"},
      {Radio_setmaxHwReceivers, 0, 1, &HpsdrNpRadio::maxHwReceivers, "HpsdrNpRadio maxHwReceivers 0 clamped to 1"},
      {Radio_setmaxHwReceivers, 16, 16, &HpsdrNpRadio::maxHwReceivers, nullptr},
      {HpsdrNpRadio_setrxGain, INT_MIN, -255, &HpsdrNpRadio::rxGain, "HpsdrNpRadio rxGain -2147483648 clamped to -255"},
      {HpsdrNpRadio_setmaxRxRFGain, INT_MAX, 255, &HpsdrNpRadio::maxRxRFGain, "HpsdrNpRadio maxRxRFGain 2147483647 clamped to 255"},
  };
  for (const auto& c : cases) {
    c.set(handle, c.value);
    EXPECT_EQ(onExecutor([&] { return ((*radio).*c.property).get(); }), c.held) << c.value;
    if (c.line) {
      EXPECT_EQ(vc::test::countOf(vc::test::readFile(logPath()), c.line), 1u) << c.line;
    }
  }
}

TEST_F(p2RadioTest, aRadioThatNeverAnswersAndOneWithoutAnAddress) {
  // A peer that only listens on the general port.
  const int silent = vc::test::boundDatagramSocket(vc::test::loopbackAddress(133), 1024, "bind 127.0.0.133");
  auto generals = [&] {
    int n = 0;
    std::vector<uint8_t> b(2048);
    pollfd p{silent, POLLIN, 0};
    while (::poll(&p, 1, 0) > 0 && ::recv(silent, b.data(), b.size(), 0) >= 0) ++n;
    return n;
  };
  for (const std::string ip : {"127.0.0.133", "", "radio.example"}) {
    makeRadio(ip);
    bindMeters();
    Radio_start(handle);
    Radio_stop(handle);
    Radio_start(handle);
    barrier();
    EXPECT_TRUE(history("ep6SeqErrors").empty() && history("adcPeak").empty() && history("adcOvl").empty()) << ip;
    EXPECT_EQ(channelsSeen().size(), ip.empty() || ip == "radio.example" ? 0u : 1u) << ip;
    EXPECT_TRUE(releaseAll()) << ip;
  }
  EXPECT_EQ(generals(), 2);
  ::close(silent);
}

TEST_F(p2RadioTest, faultyForeignAndShortPacketsAreCountedOrIgnored) {
  p2Simulator sim(134);
  const int foreign = 135;
  sim.setStatusEvery(0);
  sim.setWidebandPeak(1000);
  makeRadio(sim.ip());
  bindMeters();
  startListening(1);
  ASSERT_TRUE(until([] { return blockCount() > 4 && last("adcPeak") == 1000.0 / 32768.0; }));
  sim.skipSequence(0, 5);
  EXPECT_TRUE(until([] { return last("ep6SeqErrors") == 1.0; }));
  sim.restartSequence(0);
  EXPECT_TRUE(until([] { return last("ep6SeqErrors") == 2.0; }));

  // Each of these would raise a meter or count a gap if it were read.
  const auto ddc = p2Simulator::ddcPacket(0xDEAD0000u);
  const auto overload = p2Simulator::statusPacket(7, 1);
  const auto wide = p2Simulator::widebandPacket(0, 32767);
  struct fault {
    std::vector<uint8_t> bytes;
    uint16_t port;
    int octet;
  };
  const std::vector<fault> faults{
      {ddc, 1035, foreign},
      {overload, 1025, foreign},
      {wide, 1027, foreign},
      {ddc, 1034, 0},
      {ddc, 1051, 0},
      {overload, 1030, 0},
      {std::vector<uint8_t>(ddc.begin(), ddc.begin() + 1000), 1035, 0},
      {std::vector<uint8_t>(overload.begin(), overload.begin() + 5), 1025, 0},
      {std::vector<uint8_t>(wide.begin(), wide.begin() + 600), 1027, 0},
  };
  for (const auto& f : faults) ASSERT_TRUE(sim.sendRaw(f.bytes, f.port, f.octet));
  // Good status packets behind them, without and with overload: once the overload is out, they
  // have all been handled, and a fault that was read would have shown as a change before.
  ASSERT_TRUE(sim.sendRaw(p2Simulator::statusPacket(8, 0), 1025));
  ASSERT_TRUE(sim.sendRaw(p2Simulator::statusPacket(9, 1), 1025));
  ASSERT_TRUE(until([] { return last("adcOvl") == 1.0; }));
  // The next wideband meter that shows a new peak covers the packets sent before it.
  sim.setWidebandPeak(2000);
  ASSERT_TRUE(until([] { return last("adcPeak") == 2000.0 / 32768.0; }));
  barrier();
  EXPECT_EQ(history("adcOvl"), std::vector<double>{1.0});
  EXPECT_EQ(history("ep6SeqErrors"), (std::vector<double>{1.0, 2.0}));
  EXPECT_EQ(history("adcPeak"), (std::vector<double>{1000.0 / 32768.0, 2000.0 / 32768.0}));
  EXPECT_EQ(radio->shortPackets(), 3);
  // Still streaming.
  const std::size_t before = blockCount();
  EXPECT_TRUE(until([&] { return blockCount() > before + 4; }));
}

}  // namespace
