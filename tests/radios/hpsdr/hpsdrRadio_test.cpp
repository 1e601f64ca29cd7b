// HpsdrRadio against the protocol-1 simulator, driven through the exports as a front end does.
// Each case has a loopback address of its own (127.0.0.40 and up), so the cases run in
// parallel. IQ is checked with numpy; command words, transmit frames and meters against the
// values the protocol description gives.
#include "radios/hpsdr/HpsdrRadio.h"

#include <gtest/gtest.h>

#include <atomic>
#include <climits>
#include <cmath>
#include <map>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "chain/pythonOracle.h"
#include "eventually.h"
#include "files.h"
#include "hpsdrSimulator.h"
#include "radioTestKit.h"
#include "runtime/apiHandle.h"
#include "runtime/arrayHandle.h"
#include "runtime/startup.h"

extern "C" {
void* HpsdrRadio_create();
void HpsdrRadio_release(void*);
void HpsdrRadio_setipAddress(void*, const char*);
void HpsdrRadio_setrxGain(void*, int32_t);
void HpsdrRadio_settxGain(void*, int32_t);
void HpsdrRadio_setminRxRFGain(void*, int32_t);
void HpsdrRadio_bindrxGain(void*, void (*)(int32_t));
void HpsdrRadio_setrfAgcMode(void*, int32_t);
void HpsdrRadio_setUseJ16(void*, bool);
void HpsdrRadio_setRXAntenna(void*, bool);
void HpsdrRadio_setDisableWatchdog(void*, bool);
void HpsdrRadio_bindTemp(void*, void (*)(double));
void HpsdrRadio_bindCurrent(void*, void (*)(double));
void HpsdrRadio_bindadcOvl(void*, void (*)(bool));
void HpsdrRadio_bindadcPeak(void*, void (*)(double));
void HpsdrRadio_bindadcPeakDBFS(void*, void (*)(double));
void HpsdrRadio_bindFwdPwr(void*, void (*)(float));
void HpsdrRadio_bindRevPwr(void*, void (*)(float));
void HpsdrRadio_bindSwr(void*, void (*)(float));
void HpsdrRadio_bindep6SeqErrors(void*, void (*)(int32_t));
void HpsdrRadio_bindJ16Set(void*, void (*)(uint64_t, uint64_t, void*));
void HpsdrRadio_bindSampleRates(void*, void (*)(uint64_t, uint64_t, void*));
void HpsdrRadio_bindFilterSet(void*, void (*)(void*));
void HpsdrRadio_setFilterSet(void*, void*);
void HpsdrRadio_writeIP(void*, int32_t);
void HpsdrRadio_setbiasEnabled(void*, bool);
void HpsdrRadio_setFwVersion(void*, int32_t);
void HpsdrRadio_setpaBias0(void*, int32_t);
void HpsdrRadio_setHLite2Gain(void*, bool);
void J16_setrx(void*, int32_t);
void J16_release(void*);
void* J16Filter_create();
void J16Filter_release(void*);
void J16Filter_setFilterBands(void*, int32_t, int32_t, void*);
void J16Filter_setFilterRx(void*, int32_t, int32_t, void*);
void* J16FilterBands_create();
void J16FilterBands_setmaxfrequency(void*, int32_t);
void J16FilterBands_release(void*);
void* J16FilterRx_create();
void J16FilterRx_setrx(void*, int32_t);
void J16FilterRx_release(void*);
void ValueLabelItem_release(void*);
void Radio_start(void*);
void Radio_stop(void*);
void Radio_setSampleRate(void*, int32_t);
void Radio_setmaxHwReceivers(void*, int32_t);
void Radio_addVtrx(void*, int64_t, int32_t, int32_t);
void Radio_removeVtrx(void*, void*);
void Radio_bindvtrxAdded(void*, void (*)(void*, int64_t, int32_t, int32_t));
void Radio_setptt(void*, bool);
void Radio_setdrive(void*, int32_t);
void Radio_setTuneDrive(void*, int32_t);
void Radio_bindRadioPtt(void*, void (*)(bool));
void vtrx_setvfo(void*, int64_t);
void vtrx_start(void*);
void vtrx_release(void*);
void vtrx_setptt(void*, bool);
void vtrx_settune(void*, bool);
void vtrx_setdrive(void*, int32_t);
void vtrx_setModulation(void*, void*);
void* sigGenModDemod_create();
void sigGenModDemod_release(void*);
void sigGenModDemod_setampl1(void*, double);
void sigGenModDemod_setampl2(void*, double);
void sigGenModDemod_setfreq2(void*, double);
}

namespace {

using vc::complexFloat;
using vc::HpsdrRadio;
using vc::test::hpsdrSimulator;

using namespace vc::test::hpsdrKit;

std::string logPath() { return startLibrary("hpsdrRadio"); }

// What the meter callbacks deliver, under seenLock.
std::map<std::string, double> lastValue;
std::map<std::string, int> valueCount;
std::vector<void*> listItems;

void record(const std::string& name, double v) {
  std::lock_guard<std::mutex> l(seenLock);
  lastValue[name] = v;
  ++valueCount[name];
}

class hpsdrRadioTest : public ::testing::Test {
 protected:
  void SetUp() override {
    logPath();
    forgetSeen();
    std::lock_guard<std::mutex> l(seenLock);
    lastValue.clear();
    valueCount.clear();
    listItems.clear();
  }
  void TearDown() override {
    for (void* h : channelsSeen()) vtrx_release(h);
    for (void* h : listItems) ValueLabelItem_release(h);
    if (handle) HpsdrRadio_release(handle);
  }

  void makeRadio(const std::string& ip) {
    handle = HpsdrRadio_create();
    radio = vc::handleAs<HpsdrRadio>(handle);
    HpsdrRadio_setipAddress(handle, ip.c_str());
    Radio_bindvtrxAdded(handle, noteChannel);
  }
  // Radio_removeVtrx takes the channel object's address, not its handle.
  static void* channelObject(void* channelHandle) { return vc::handleAs<vc::vtrx>(channelHandle).get(); }
  // Runs f on the radio's executor behind everything queued there, and waits for it.
  template <class F>
  auto onExecutor(F f) {
    return vc::test::hpsdrKit::onExecutor(*radio, f);
  }
  // Starts the radio and every channel it announced, with IQ on.
  void startListening(std::size_t channels) {
    Radio_start(handle);
    ASSERT_TRUE(until([&] { return channelsSeen().size() >= channels; }));
    for (void* h : channelsSeen()) {
      collectIQ(h);
      vtrx_start(h);
    }
  }
  static double value(const std::string& name) {
    std::lock_guard<std::mutex> l(seenLock);
    return lastValue.count(name) ? lastValue[name] : std::nan("");
  }
  static int count(const std::string& name) {
    std::lock_guard<std::mutex> l(seenLock);
    return valueCount[name];
  }

  void* handle = nullptr;
  std::shared_ptr<HpsdrRadio> radio;
};

// numpy: the strongest frequency of the concatenated blocks and its amplitude.
std::pair<double, double> strongestTone(const std::vector<iqBlock>& blocks) {
  std::vector<std::complex<double>> x;
  for (const auto& b : blocks)
    for (auto s : b.samples) x.emplace_back(s.real(), s.imag());
  return strongestTones({x}, {static_cast<double>(blocks.front().rate)}).front();
}

struct toneCase {
  const char* what;
  int octet;
  int32_t rate;
  std::vector<int64_t> channels;  // vfo of each channel; each gets a receiver of its own
  double toneOffset;              // Hz above each channel's vfo
};

class hpsdrTones : public hpsdrRadioTest, public ::testing::WithParamInterface<toneCase> {};

TEST_P(hpsdrTones, reachTheChannelsAtTheirFrequencies) {
  const toneCase& c = GetParam();
  hpsdrSimulator sim(c.octet);
  std::vector<hpsdrSimulator::tone> tones;
  for (int64_t f : c.channels) tones.push_back({static_cast<double>(f) + c.toneOffset, 0.25});
  sim.setTones(tones);
  makeRadio(sim.ip());
  Radio_setmaxHwReceivers(handle, static_cast<int32_t>(c.channels.size()));
  Radio_setSampleRate(handle, c.rate);
  for (int64_t f : c.channels) Radio_addVtrx(handle, f, 0, 0);
  startListening(c.channels.size());
  ASSERT_TRUE(sim.waitFor([&] { return sim.receivers() == static_cast<int>(c.channels.size()) && sim.sampleRate() == c.rate; }));
  const std::size_t skip = 8, use = 8;
  for (int64_t f : c.channels) {
    const auto centre = static_cast<double>(f);
    ASSERT_TRUE(until([&] { return blocksAt(centre, skip).size() >= use; })) << c.what << " " << f;
    const auto blocks = blocksAt(centre, skip);
    EXPECT_EQ(blocks.front().rate, c.rate);
    const auto [frequency, amplitude] = strongestTone(std::vector<iqBlock>(blocks.begin(), blocks.begin() + use));
    const double resolution = static_cast<double>(c.rate) / (blocks.front().samples.size() * use);
    EXPECT_NEAR(frequency, c.toneOffset, resolution) << c.what << " " << f;
    // 0.25 of full scale with the default gain compensation: 10^(-24/20) x 32768 / 2048.
    EXPECT_NEAR(amplitude, 0.25 * std::pow(10.0, -24.0 / 20.0) * 16.0, 0.01) << c.what << " " << f;
  }
}

INSTANTIATE_TEST_SUITE_P(
    rates, hpsdrTones,
    ::testing::Values(toneCase{"one receiver at 48k", 40, 48000, {14200000}, 5000.0},
                      toneCase{"one receiver at 192k, below the centre", 41, 192000, {7100000}, -31000.0},
                      toneCase{"odd Nyquist zone mirrors back", 42, 96000, {40000000}, 12000.0},
                      toneCase{"three receivers at 96k", 43, 96000, {3600000, 14200000, 28400000}, 7000.0},
                      toneCase{"four receivers at 384k", 44, 384000, {1900000, 7100000, 21200000, 50100000}, -60000.0}),
    [](const auto& info) { return "case" + std::to_string(info.index); });

TEST_F(hpsdrRadioTest, propertyChangesReachTheCommandWords) {
  hpsdrSimulator sim(50);
  makeRadio(sim.ip());
  HpsdrRadio_setDisableWatchdog(handle, true);
  startListening(1);
  ASSERT_TRUE(sim.waitFor([&] { return sim.starts() == 1 && sim.ep6Sent() > 50; }));
  EXPECT_TRUE(sim.watchdogDisabled());
  using word = std::array<uint8_t, 5>;
  auto arrives = [&](int address, word expected) { return sim.waitFor([&] { return sim.lastWord(address) == expected; }); };
  // Defaults: one receiver at 48k; gain code 27 + 32.
  EXPECT_TRUE(arrives(0, {0x00, 0x00, 0x00, 0x00, 0x04}));
  EXPECT_TRUE(arrives(2, {0x04, 0x00, 0xD7, 0x14, 0xF0}));
  EXPECT_TRUE(arrives(10, {0x14, 0x00, 0x00, 0x00, 0x3B}));
  EXPECT_TRUE(arrives(23, {0x2E, 0x00, 0x00, 0x16, 0x0A}));

  vtrx_setvfo(channelsSeen()[0], 7100000);
  EXPECT_TRUE(arrives(2, {0x04, 0x00, 0x6C, 0x56, 0x60}));
  Radio_setSampleRate(handle, 192000);
  HpsdrRadio_setRXAntenna(handle, true);
  EXPECT_TRUE(arrives(0, {0x00, 0x02, 0x00, 0x20, 0x04}));
  // rxGain 6: 63 - 12 - 6 = 45, dither and 13; 13 + 32.
  HpsdrRadio_setrxGain(handle, 6);
  EXPECT_TRUE(arrives(10, {0x14, 0x00, 0x00, 0x00, 0x2D}));
  EXPECT_TRUE(arrives(0, {0x00, 0x02, 0x00, 0x28, 0x04}));

  // The default table: 7.1 MHz is row 3.
  std::vector<void*> rows;
  HpsdrRadio_bindJ16Set(handle, [](uint64_t, uint64_t, void* item) {
    std::lock_guard<std::mutex> l(seenLock);
    listItems.push_back(item);
  });
  ASSERT_TRUE(until([] {
    std::lock_guard<std::mutex> l(seenLock);
    return listItems.size() == 10;
  }));
  {
    std::lock_guard<std::mutex> l(seenLock);
    rows.swap(listItems);
  }
  J16_setrx(rows[3], 0x45);
  EXPECT_TRUE(arrives(0, {0x00, 0x02, 0x8A, 0x28, 0x04}));
  // The band filter instead: bands up to 2, 8 and 30 MHz; the receiver in band 1 picks row 2.
  void* filter = J16Filter_create();
  const std::vector<int32_t> limits{2000000, 8000000, 30000000};
  for (int32_t limit : limits) {
    void* band = J16FilterBands_create();
    J16FilterBands_setmaxfrequency(band, limit);
    J16Filter_setFilterBands(filter, 3, 0, band);
    J16FilterBands_release(band);
  }
  for (int32_t bits : {0x01, 0x02, 0x33, 0x04}) {
    void* rx = J16FilterRx_create();
    J16FilterRx_setrx(rx, bits);
    J16Filter_setFilterRx(filter, 3, 0, rx);
    J16FilterRx_release(rx);
  }
  HpsdrRadio_setFilterSet(handle, filter);
  HpsdrRadio_setUseJ16(handle, false);
  EXPECT_TRUE(arrives(0, {0x00, 0x02, 0x66, 0x28, 0x04}));
  J16Filter_release(filter);
  for (void* r : rows) J16_release(r);

  // PTT sets MOX in every word; without a channel the frames carry silence.
  Radio_removeVtrx(handle, channelObject(channelsSeen()[0]));
  Radio_setptt(handle, true);
  ASSERT_TRUE(sim.waitFor([&] {
    const auto frames = sim.ep2Frames();
    return !frames.empty() && (frames.back().cc[0][0] & 1) && (frames.back().cc[1][0] & 1);
  }));
}

TEST_F(hpsdrRadioTest, registerWritesGoOutFortyWordsApart) {
  hpsdrSimulator sim(51);
  makeRadio(sim.ip());
  startListening(1);
  ASSERT_TRUE(sim.waitFor([&] { return sim.starts() == 1; }));
  HpsdrRadio_setFwVersion(handle, 60);
  // 192.168.1.100 read as a big-endian number.
  HpsdrRadio_writeIP(handle, static_cast<int32_t>(0xC0A80164u));
  HpsdrRadio_setbiasEnabled(handle, true);
  HpsdrRadio_setFwVersion(handle, 50);
  HpsdrRadio_setpaBias0(handle, 0x35);
  ASSERT_TRUE(sim.waitFor([&] { return sim.registerWrites().size() == 5; }));
  const auto writes = sim.registerWrites();
  using word = std::array<uint8_t, 5>;
  const std::vector<word> expected{{0xFA, 0x06, 0xAC, 0x80, 0xC0},
                                   {0xFA, 0x06, 0xAC, 0x90, 0xA8},
                                   {0xFA, 0x06, 0xAC, 0xA0, 0x01},
                                   {0xFA, 0x06, 0xAC, 0xB0, 0x64},
                                   {0xFA, 0x06, 0xA8, 0x00, 0xCA}};
  for (std::size_t k = 0; k < expected.size(); ++k) {
    EXPECT_EQ(writes[k].word, expected[k]) << k;
    if (k > 0) {
      EXPECT_EQ(writes[k].wordIndex - writes[k - 1].wordIndex, 41u) << k;
    }
  }
}

struct cadenceCase {
  int octet;
  int32_t rate;
  int receivers;
  int64_t frames;
};

class hpsdrCadence : public hpsdrRadioTest, public ::testing::WithParamInterface<cadenceCase> {};

// One 126-sample frame per 126 samples of 48 kHz time the received frames stand for: counted
// exactly over a fixed number of received frames.
TEST_P(hpsdrCadence, oneTransmitFramePer126SamplesOf48kTime) {
  const cadenceCase& c = GetParam();
  hpsdrSimulator sim(c.octet);
  sim.setBudget(0);
  makeRadio(sim.ip());
  Radio_setmaxHwReceivers(handle, c.receivers);
  Radio_setSampleRate(handle, c.rate);
  const std::vector<int64_t> spread{3600000, 7100000, 14200000, 21200000};
  for (int r = 0; r < c.receivers; ++r) Radio_addVtrx(handle, spread[static_cast<std::size_t>(r)], 0, 0);
  startListening(static_cast<std::size_t>(c.receivers));
  ASSERT_TRUE(sim.waitFor([&] { return sim.starts() == 1 && sim.ep2Count() == 10; }));
  ASSERT_TRUE(sim.waitFor([&] { return sim.receivers() == c.receivers; }));
  sim.clearEp2();
  sim.setBudget(c.frames);
  const int64_t p = 2 * (504 / (6 * c.receivers + 2));
  const int64_t t = c.rate * 126 / 48000;
  // Frames s = 0 .. frames-1 each owe one when s p / t moves on.
  int64_t due = 0;
  for (int64_t s = 0; s < c.frames; ++s) due += (s * p / t != (s + 1) * p / t) ? 1 : 0;
  ASSERT_TRUE(sim.waitFor([&] { return static_cast<int64_t>(sim.ep2Count()) >= due; }));
  // The last received frame owes one: its answer is the last of all, so nothing more comes.
  EXPECT_EQ(static_cast<int64_t>(sim.ep2Count()), due);
  const auto frames = sim.ep2Frames();
  for (std::size_t k = 1; k < frames.size(); ++k) ASSERT_EQ(frames[k].sequence, frames[k - 1].sequence + 1);
  for (const auto& f : frames)
    for (const auto& s : f.samples) ASSERT_EQ(s, (std::array<int16_t, 4>{0, 0, 0, 0}));
}

INSTANTIATE_TEST_SUITE_P(rates, hpsdrCadence,
                         ::testing::Values(cadenceCase{52, 48000, 1, 300}, cadenceCase{53, 192000, 1, 1200},
                                           cadenceCase{54, 48000, 2, 700}, cadenceCase{55, 384000, 2, 4200}));

TEST_F(hpsdrRadioTest, pttFramesCarryAddressesZeroAndTenThenTheHang) {
  hpsdrSimulator sim(56);
  makeRadio(sim.ip());
  startListening(1);
  ASSERT_TRUE(sim.waitFor([&] { return sim.ep6Sent() > 20; }));
  Radio_removeVtrx(handle, channelObject(channelsSeen()[0]));
  onExecutor([] {});
  sim.clearEp2();
  Radio_setptt(handle, true);
  ASSERT_TRUE(sim.waitFor([&] {
    const auto f = sim.ep2Frames();
    return std::any_of(f.begin(), f.end(), [](const auto& x) { return x.cc[0][0] & 1; });
  }));
  Radio_setptt(handle, false);
  ASSERT_TRUE(sim.waitFor([&] {
    const auto f = sim.ep2Frames();
    std::size_t off = 0;
    while (off < f.size() && !(f[off].cc[0][0] & 1)) ++off;
    while (off < f.size() && (f[off].cc[0][0] & 1)) ++off;
    return f.size() > off + 60;
  }));
  const auto f = sim.ep2Frames();
  std::size_t on = 0;
  while (!(f[on].cc[0][0] & 1)) ++on;
  std::size_t off = on;
  while (f[off].cc[0][0] & 1) ++off;
  EXPECT_EQ(f[on].cc[0][0], 0x01);  // address 0 with MOX
  EXPECT_EQ(f[on].cc[1][0], 0x15);  // address 10 with MOX
  EXPECT_EQ(f[off].cc[0][0], 0x00);
  EXPECT_EQ(f[off].cc[1][0], 0x02);  // address 1
  EXPECT_EQ(f[off + 49].cc[0][0], 0x00);
  EXPECT_EQ(f[off + 49].cc[1][0], 0x14);
  EXPECT_NE(f[off + 48].cc[1][0], 0x14);
}

// The radio's own transmit operation, as the channel's "radio.transmit" reaches it: drive scale
// and I/Q orientation in both Nyquist zones.
TEST_F(hpsdrRadioTest, transmitBlocksArePackedWithDriveAndOrientation) {
  hpsdrSimulator sim(57);
  makeRadio(sim.ip());
  startListening(1);
  ASSERT_TRUE(sim.waitFor([&] { return sim.starts() == 1; }));
  Radio_setptt(handle, true);
  vc::buff<complexFloat> block(126);
  for (int k = 0; k < 126; ++k) block.data[k] = complexFloat(0.5f, k < 63 ? 0.25f : -0.25f);
  vc::buff<complexFloat> zeros(126);
  std::fill_n(zeros.data, 126, complexFloat{});
  struct Case {
    int64_t vfo;
    // I and Q of the first and of the second half.
    std::array<int16_t, 4> iq;
  };
  // Drive 0 of the plain table is full scale: 0.5 -> 16383, 0.25 -> 8191.5, rounded away from 0.
  for (const Case& c : {Case{14200000, {-16383, 8192, -16383, -8192}}, Case{40000000, {8192, -16383, -8192, -16383}}}) {
    vtrx_setvfo(channelsSeen()[0], c.vfo);
    // The channel takes the set on its own executor, and the radio reads the channel's vfo when it
    // builds address 1: the frames below must start after the channel has it.
    const auto* channel = static_cast<const vc::vtrx*>(channelObject(channelsSeen()[0]));
    ASSERT_TRUE(until([&] { return channel->vfo.get() == c.vfo; }));
    // Address 1 refreshes the transmit frequency: every address has gone out after 23 frames.
    for (int k = 0; k < 24; ++k) onExecutor([&] { radio->transmitBlock(zeros); });
    sim.clearEp2();
    onExecutor([&] { radio->transmitBlock(block); });
    auto carrying = [](const hpsdrSimulator::ep2Frame& x) { return x.samples[0][2] != 0; };
    ASSERT_TRUE(sim.waitFor([&] {
      const auto f = sim.ep2Frames();
      return std::any_of(f.begin(), f.end(), carrying);
    }));
    const auto f = sim.ep2Frames();
    const auto it = std::find_if(f.begin(), f.end(), carrying);
    EXPECT_EQ(it->samples[0][2], c.iq[0]) << c.vfo;
    EXPECT_EQ(it->samples[0][3], c.iq[1]) << c.vfo;
    EXPECT_EQ(it->samples[100][2], c.iq[2]) << c.vfo;
    EXPECT_EQ(it->samples[100][3], c.iq[3]) << c.vfo;
  }
}

struct channelTransmitCase {
  const char* what;
  int octet;
  int64_t vfo;
  // The signal generator's tone offset in Hz; unset: the tune carrier.
  std::optional<double> tone;
  int32_t drive;
  // From the fine-step drive table: C1 of address 9 and the level in dB.
  uint8_t driveValue;
  double driveDb;
};

class hpsdrChannelTransmit : public hpsdrRadioTest, public ::testing::WithParamInterface<channelTransmitCase> {};

// A channel keyed through the exports transmits through the radio: the simulator receives its
// signal with MOX in every command word, in consecutive frames without a block lost or doubled,
// at the frequency and level the channel and the drive give. The wire carries the quadrature
// part first (as the receive frames do) and odd Nyquist zones come out mirrored, so the RF
// offset of a tone is that of Q + jI, conjugated in odd zones.
TEST_P(hpsdrChannelTransmit, reachesTheRadioAtItsFrequencyAndLevel) {
  const channelTransmitCase& c = GetParam();
  hpsdrSimulator sim(c.octet);
  makeRadio(sim.ip());
  HpsdrRadio_setHLite2Gain(handle, true);
  startListening(1);
  void* channel = channelsSeen()[0];
  vtrx_setvfo(channel, c.vfo);
  // A channel without a mode sends silence, also with tune on.
  void* mode = sigGenModDemod_create();
  sigGenModDemod_setampl1(mode, 0.0);
  sigGenModDemod_setampl2(mode, 0.5);
  sigGenModDemod_setfreq2(mode, c.tone.value_or(700.0));
  vtrx_setModulation(channel, mode);
  double amplitude = 0.99;
  if (c.tone) {
    vtrx_setdrive(channel, c.drive);
    amplitude = 0.5;
  } else {
    // The tune drive applies, not the channel's.
    vtrx_setdrive(channel, 1);
    Radio_setTuneDrive(handle, c.drive);
    vtrx_settune(channel, true);
  }
  ASSERT_TRUE(sim.waitFor([&] { return sim.starts() == 1 && sim.ep6Sent() > 20; }));
  vtrx_setptt(channel, true);
  const auto keyed = [](const hpsdrSimulator::ep2Frame& f) { return (f.cc[0][0] & 1) && (f.cc[1][0] & 1); };
  // The first 1280 samples rise from zero (ten frames and a bit); 32 frames after them.
  const std::size_t skip = 16, use = 32;
  std::vector<hpsdrSimulator::ep2Frame> frames;
  ASSERT_TRUE(sim.waitFor([&] {
    frames = sim.ep2Frames();
    return static_cast<std::size_t>(std::count_if(frames.begin(), frames.end(), keyed)) >= skip + use;
  })) << c.what;
  const auto first = std::find_if(frames.begin(), frames.end(), keyed) - frames.begin();
  std::vector<std::complex<double>> z;
  for (std::size_t k = 0; k < skip + use; ++k) {
    const auto& f = frames[static_cast<std::size_t>(first) + k];
    ASSERT_TRUE(keyed(f)) << c.what << " frame " << k;
    if (k > 0) {
      ASSERT_EQ(f.sequence, frames[static_cast<std::size_t>(first) + k - 1].sequence + 1) << c.what;
    }
    if (k >= skip)
      for (const auto& s : f.samples) z.emplace_back(s[3], s[2]);
  }
  // The transmit frequency word names the dial's image in the first Nyquist zone.
  const auto word = sim.lastWord(1);
  EXPECT_EQ((uint32_t{word[1]} << 24) | (uint32_t{word[2]} << 16) | (uint32_t{word[3]} << 8) | word[4],
            static_cast<uint32_t>(hpsdrSimulator::fold(c.vfo)))
      << c.what;
  EXPECT_EQ(sim.lastWord(9)[0] & 1, 1) << c.what;
  EXPECT_EQ(sim.lastWord(9)[1], c.driveValue) << c.what;

  const bool oddZone = (c.vfo / (hpsdrSimulator::clockHz / 2)) % 2 != 0;
  vc::test::pythonOracle oracle;
  oracle.input(z);
  oracle.input(std::vector<double>{oddZone ? 1.0 : 0.0, c.tone.value_or(0.0)});
  const auto r = oracle.run(
      "z = loadc(0); odd, expected = load(1)\n"
      "z = np.conj(z) if odd else z; n = len(z); k = np.arange(n)\n"
      "Z = np.fft.fft(z * np.hanning(n), 16 * n); f = np.fft.fftfreq(16 * n, 1 / 48000)[np.argmax(np.abs(Z))]\n"
      "d = z * np.exp(-2j * np.pi * expected * k / 48000)\n"
      "save([f, np.mean(np.abs(z)), np.std(d) / np.abs(np.mean(d))])");
  const double resolution = 48000.0 / (16.0 * static_cast<double>(z.size()));
  EXPECT_NEAR(r[0], c.tone.value_or(0.0), resolution) << c.what;
  EXPECT_NEAR(r[1], amplitude * 32766 * std::pow(10.0, c.driveDb / 20), 1.0) << c.what;
  // One continuous tone: a block lost, doubled or framed twice would jump its phase.
  EXPECT_LT(r[2], 1e-3) << c.what;

  vtrx_setptt(channel, false);
  onExecutor([] {});
  sigGenModDemod_release(mode);
}

INSTANTIATE_TEST_SUITE_P(
    modes, hpsdrChannelTransmit,
    ::testing::Values(channelTransmitCase{"tone above the dial", 45, 14200000, 1500.0, 253, 240, -0.2},
                      channelTransmitCase{"tone below the dial, odd zone", 46, 40000000, -1000.0, 100, 0, -8.0},
                      channelTransmitCase{"tune carrier", 47, 7100000, std::nullopt, 253, 240, -0.2}),
    [](const auto& info) { return "case" + std::to_string(info.index); });

// Send slots come round in a cycle: while every one holds a frame still waiting for the
// receive thread, a new block is dropped instead of rebuilding a queued frame. The radio is
// never started here; the test plays the receive thread.
TEST_F(hpsdrRadioTest, framesWaitingToBeSentAreNeverRebuilt) {
  makeRadio("127.0.0.48");
  auto& link = *radio->link();
  onExecutor([&] {
    link.socket.openConnected(htonl((127u << 24) | 48u), vc::hpsdr::radioPort,
                              {128, vc::hpsdr::sendSlots, vc::hpsdr::frameBytes});
  });
  vc::buff<complexFloat> silence(126);
  std::fill_n(silence.data, 126, complexFloat{});
  onExecutor([&] {
    for (int k = 0; k < 130; ++k) radio->transmitBlock(silence);
  });
  std::vector<uint32_t> sequences;
  for (int32_t slot = link.txRing.pop(); slot >= 0; slot = link.txRing.pop()) {
    const uint8_t* f = link.socket.sendData(slot);
    sequences.push_back((uint32_t{f[4]} << 24) | (uint32_t{f[5]} << 16) | (uint32_t{f[6]} << 8) | f[7]);
  }
  ASSERT_EQ(sequences.size(), 128u);
  for (uint32_t k = 0; k < sequences.size(); ++k) EXPECT_EQ(sequences[k], k);
  EXPECT_NE(vc::test::readFile(logPath()).find("scc no tx buffers"), std::string::npos);
}

TEST_F(hpsdrRadioTest, metersArePublishedFromTheStatusBytes) {
  hpsdrSimulator sim(58);
  hpsdrSimulator::status st;
  st.temperature = 1000;
  st.powerA = 4952;
  st.powerB = 100;
  st.current = 2000;
  st.adcOverload = true;
  st.ptt = true;
  sim.setStatus(st);
  sim.setWideband(20, 1024);
  makeRadio(sim.ip());
  HpsdrRadio_bindTemp(handle, [](double v) { record("Temp", v); });
  HpsdrRadio_bindCurrent(handle, [](double v) { record("Current", v); });
  HpsdrRadio_bindadcOvl(handle, [](bool v) { record("adcOvl", v); });
  HpsdrRadio_bindadcPeak(handle, [](double v) { record("adcPeak", v); });
  HpsdrRadio_bindadcPeakDBFS(handle, [](double v) { record("adcPeakDBFS", v); });
  HpsdrRadio_bindFwdPwr(handle, [](float v) { record("FwdPwr", v); });
  HpsdrRadio_bindRevPwr(handle, [](float v) { record("RevPwr", v); });
  HpsdrRadio_bindSwr(handle, [](float v) { record("Swr", v); });
  Radio_bindRadioPtt(handle, [](bool v) { record("RadioPtt", v); });
  startListening(1);
  // Readings are smoothed 0.1 new + 0.9 old: they settle within a few hundred frames.
  const double temp = (1000.0 / 4096.0 * 3.26 - 0.5) / 0.01;
  EXPECT_TRUE(until([&] { return std::abs(value("Temp") - temp) < 1e-3; }));
  EXPECT_TRUE(until([&] { return value("adcOvl") == 1.0 && value("RadioPtt") == 1.0; }));
  EXPECT_TRUE(until([&] { return value("adcPeak") == 0.5; }));
  EXPECT_NEAR(value("adcPeakDBFS"), 20.0 * std::log10(0.5), 1e-9);
  // Power and current only while transmitting: they keep their 0, so nothing is published.
  EXPECT_TRUE(std::isnan(value("FwdPwr")));
  Radio_setptt(handle, true);
  // Readings 4952 and 100 through the default curve: the last segment near 4952.746 -> 10.673214,
  // and 100 on the segment from 25.865385 to 101.024536.
  const double forward = 8.820838 + (4952.0 - 4502.4966) * (10.673214 - 8.820838) / (4952.746 - 4502.4966);
  const double reverse = 0.0025502539 + (100.0 - 25.865385) * (0.012752045 - 0.0025502539) / (101.024536 - 25.865385);
  EXPECT_TRUE(until([&] { return std::abs(value("FwdPwr") - forward) < 2e-3 && std::abs(value("RevPwr") - reverse) < 1e-4; }));
  const double rho = std::sqrt(reverse / forward);
  EXPECT_NEAR(value("Swr"), (1 + rho) / (1 - rho), 1e-3);
  EXPECT_NEAR(value("Current"), 2000.0 / 4096.0 * 3.26 / 50 / 0.04 * 1270, 0.05);
}

TEST_F(hpsdrRadioTest, rfAgcStepsTheGainDownOnOverload) {
  static std::vector<int32_t> gains;
  gains.clear();
  hpsdrSimulator sim(59);
  hpsdrSimulator::status st;
  st.adcOverload = true;
  sim.setStatus(st);
  // Six steps of 1001 USB frames: the radio's clock may run fast here.
  sim.setSpeed(4.0);
  makeRadio(sim.ip());
  HpsdrRadio_bindrxGain(handle, [](int32_t v) {
    std::lock_guard<std::mutex> l(seenLock);
    gains.push_back(v);
  });
  HpsdrRadio_setrfAgcMode(handle, 2);
  startListening(1);
  // Every status frame of address 0 overloads: a quarter of the frames, far above 1 %. Each
  // step takes 6 dB off until the floor; every step is published, however late they are read.
  ASSERT_TRUE(until([&] {
    std::lock_guard<std::mutex> l(seenLock);
    return !gains.empty() && gains.back() == -12;
  }));
  std::lock_guard<std::mutex> l(seenLock);
  EXPECT_EQ(gains, (std::vector<int32_t>{18, 12, 6, 0, -6, -12}));
}

TEST_F(hpsdrRadioTest, brokenAndForeignPacketsAreCountedOrIgnored) {
  hpsdrSimulator sim(60);
  makeRadio(sim.ip());
  HpsdrRadio_bindep6SeqErrors(handle, [](int32_t v) { record("ep6SeqErrors", v); });
  startListening(1);
  ASSERT_TRUE(sim.waitFor([&] { return sim.ep6Sent() > 20; }));
  sim.loseNext(3);
  EXPECT_TRUE(until([] { return value("ep6SeqErrors") == 1.0; }));
  sim.duplicateNext();
  EXPECT_TRUE(until([] { return value("ep6SeqErrors") == 2.0; }));
  sim.reorderNext();
  EXPECT_TRUE(until([] { return value("ep6SeqErrors") >= 3.0; }));

  std::vector<uint8_t> frame = sim.makeFrame();
  sim.sendRaw(std::vector<uint8_t>(frame.begin(), frame.begin() + 600));  // short
  std::vector<uint8_t> longer = frame;
  longer.resize(1500, 0x7F);
  sim.sendRaw(longer);  // oversized
  sim.sendRaw({0xEF, 0xFE, 0x01});  // shorter than any header
  std::vector<uint8_t> other = frame;
  other[3] = 0x02;
  sim.sendRaw(other);        // a host frame: ignored
  sim.sendRaw(frame, true);  // another port: never delivered
  ASSERT_TRUE(until([&] { return onExecutor([&] { return radio->rejectedPackets(); }) == 2; }));
  // Still streaming: more IQ and more transmit frames after all that.
  const std::size_t before = sim.ep2Count();
  std::size_t blocks = 0;
  {
    std::lock_guard<std::mutex> l(seenLock);
    blocks = iqBlocks.size();
  }
  EXPECT_TRUE(until([&] {
    std::lock_guard<std::mutex> l(seenLock);
    return iqBlocks.size() > blocks + 10 && sim.ep2Count() > before + 100;
  }));
  EXPECT_EQ(onExecutor([&] { return radio->rejectedPackets(); }), 2);
}

TEST_F(hpsdrRadioTest, stopStartAndReleaseOfAStartedRadio) {
  hpsdrSimulator sim(61);
  makeRadio(sim.ip());
  startListening(1);
  ASSERT_TRUE(sim.waitFor([&] { return sim.starts() == 1 && sim.ep2Count() > 20; }));
  Radio_stop(handle);
  ASSERT_TRUE(sim.waitFor([&] { return sim.stops() == 1; }));
  sim.clearEp2();
  Radio_start(handle);
  ASSERT_TRUE(sim.waitFor([&] { return sim.starts() == 2 && sim.ep2Count() > 20; }));
  // The priming frames of the second start count from 0 again (frames of packets still in
  // flight at the stop may come first).
  const auto frames = sim.ep2Frames();
  std::size_t first = 0;
  while (first < frames.size() && frames[first].sequence != 0) ++first;
  ASSERT_LT(first + 9, frames.size());
  for (std::size_t k = 0; k < 10; ++k) EXPECT_EQ(frames[first + k].sequence, k);
  EXPECT_EQ(onExecutor([&] { return radio->J16Set.size(); }), 10u);

  std::weak_ptr<HpsdrRadio> gone = radio;
  radio.reset();
  for (void* h : channelsSeen()) vtrx_release(h);
  {
    std::lock_guard<std::mutex> l(seenLock);
    addedChannels.clear();
  }
  HpsdrRadio_release(handle);
  handle = nullptr;
  // Pending packet tasks and updates hold it a little longer; then it goes with its thread,
  // stopping the hardware as it goes.
  EXPECT_TRUE(until([&] { return gone.expired(); }));
  EXPECT_TRUE(sim.waitFor([&] { return sim.stops() == 2; }));
}

TEST_F(hpsdrRadioTest, countsAndGainsBeyondWhatTheProtocolCarriesAreHeldAtTheSet) {
  makeRadio("");
  const struct {
    void (*set)(void*, int32_t);
    int32_t value, held;
    vc::asyncProperty<int32_t> HpsdrRadio::*property;
    const char* line;
  } cases[] = {
      {Radio_setmaxHwReceivers, INT_MAX, 32, &HpsdrRadio::maxHwReceivers, "HpsdrRadio maxHwReceivers 2147483647 clamped to 32"},
      {Radio_setmaxHwReceivers, 4096, 32, &HpsdrRadio::maxHwReceivers, "HpsdrRadio maxHwReceivers 4096 clamped to 32"},
      {Radio_setmaxHwReceivers, -3, 1, &HpsdrRadio::maxHwReceivers, "HpsdrRadio maxHwReceivers -3 clamped to 1"},
      {Radio_setmaxHwReceivers, 7, 7, &HpsdrRadio::maxHwReceivers, nullptr},
      {HpsdrRadio_setrxGain, INT_MIN, -255, &HpsdrRadio::rxGain, "HpsdrRadio rxGain -2147483648 clamped to -255"},
      {HpsdrRadio_settxGain, INT_MAX, 255, &HpsdrRadio::txGain, "HpsdrRadio txGain 2147483647 clamped to 255"},
      {HpsdrRadio_setminRxRFGain, INT_MIN, -255, &HpsdrRadio::minRxRFGain, "HpsdrRadio minRxRFGain -2147483648 clamped to -255"},
      {HpsdrRadio_setminRxRFGain, -12, -12, &HpsdrRadio::minRxRFGain, nullptr},
  };
  for (const auto& c : cases) {
    c.set(handle, c.value);
    EXPECT_EQ(onExecutor([&] { return ((*radio).*c.property).get(); }), c.held) << c.value;
    if (c.line) {
      EXPECT_EQ(vc::test::countOf(vc::test::readFile(logPath()), c.line), 1u) << c.line;
    }
  }
}

TEST_F(hpsdrRadioTest, aRadioThatNeverAnswersAndOneWithoutAnAddress) {
  for (const std::string ip : {"127.0.0.62", "", "radio.example"}) {
    makeRadio(ip);
    Radio_start(handle);
    ASSERT_TRUE(until([&] { return channelsSeen().size() == 1; })) << ip;
    Radio_stop(handle);
    Radio_start(handle);
    EXPECT_EQ(onExecutor([&] { return radio->receivedPacketCount(); }), 0) << ip;
    std::weak_ptr<HpsdrRadio> gone = radio;
    radio.reset();
    for (void* h : channelsSeen()) vtrx_release(h);
    {
      std::lock_guard<std::mutex> l(seenLock);
      addedChannels.clear();
    }
    HpsdrRadio_release(handle);
    handle = nullptr;
    EXPECT_TRUE(until([&] { return gone.expired(); })) << ip;
  }
  const std::string log = vc::test::readFile(logPath());
  EXPECT_NE(log.find("create rio failed 0"), std::string::npos);
  EXPECT_NE(log.find("RIO connect"), std::string::npos);
}

TEST_F(hpsdrRadioTest, listsAndTheirDefaultsThroughTheBindings) {
  makeRadio("127.0.0.63");
  HpsdrRadio_bindSampleRates(handle, [](uint64_t type, uint64_t, void* item) {
    std::lock_guard<std::mutex> l(seenLock);
    if (type == 3) listItems.push_back(item);
  });
  ASSERT_TRUE(until([] {
    std::lock_guard<std::mutex> l(seenLock);
    return listItems.size() == 4;
  }));
  HpsdrRadio_bindFilterSet(handle, [](void* h) {
    record("FilterSet", 1);
    J16Filter_release(h);
  });
  EXPECT_TRUE(until([] { return count("FilterSet") == 1; }));
  HpsdrRadio_bindJ16Set(handle, [](uint64_t, uint64_t, void* item) {
    record("J16Set", 1);
    J16_release(item);
  });
  onExecutor([] {});
  pump();
  EXPECT_EQ(count("J16Set"), 0);
  Radio_start(handle);
  EXPECT_TRUE(until([] { return count("J16Set") == 10; }));
  const auto calibration = onExecutor([&] { return radio->FwdPwrCalibration.size(); });
  EXPECT_EQ(calibration, 15u);
  // A second start adds nothing.
  Radio_stop(handle);
  Radio_start(handle);
  onExecutor([] {});
  pump();
  EXPECT_EQ(count("J16Set"), 10);
}

// The frequency calibration needs about twenty minutes of packets: its arithmetic is fed here
// directly, with the arrivals of a radio whose sample clock runs slow by the given amount.
TEST_F(hpsdrRadioTest, automaticCalibrationFollowsTheClockOnlyWithinTenPpm) {
  struct Case {
    double ratio;
    double calibration;
  };
  for (const Case& c : {Case{1.000004, 1.000004}, Case{0.999993, 0.999993}, Case{1.0001, 1.0}}) {
    makeRadio("127.0.0.64");
    const auto calibration = [&](int64_t packets) {
      return onExecutor([&] {
        radio->autoFreqCalib.clientSet(true);
        const double expected = 126.0 / 48000.0;
        const double measured = expected * c.ratio;
        // Three minutes in, so the first check falls in another two-minute slot than slot 0.
        int64_t t = INT64_C(1800000000);
        for (int64_t k = 0; k < packets; ++k) {
          t += static_cast<int64_t>(measured * 1e7);
          radio->updatePacketTiming(measured, expected, t);
        }
        return radio->frequencyCalibration.get();
      });
    };
    // Warm-up, then two packets per ratio; 180000 ratios fill the first stage, 180000 means the
    // second. Short of that nothing changes.
    EXPECT_EQ(calibration(3000 + 2 * 2 * 180000 - 20), 1.0) << c.ratio;
    EXPECT_NEAR(calibration(20), c.calibration, 1e-9) << c.ratio;
    HpsdrRadio_release(handle);
    handle = nullptr;
    radio.reset();
  }
}

}  // namespace
