// The Radio base driven through a test radio: receiver assignment and re-planning, chunk sizes
// and order, posting to channels on executors of their own, start and stop, adding and removing
// channels, and the C interface end to end.
#include "chain/Radio.h"

#include <gtest/gtest.h>

#include <array>
#include <cmath>
#include <functional>
#include <future>
#include <latch>
#include <mutex>
#include <string>
#include <vector>

#include "eventually.h"
#include "fakeAudioBackend.h"
#include "files.h"
#include "pythonOracle.h"
#include "runtime/apiHandle.h"
#include "runtime/arrayHandle.h"
#include "runtime/clientUpdates.h"
#include "runtime/startup.h"
#include "runtime/vothreadPool.h"
#include "radioFixture.h"
#include "testRadio.h"
#include "vtrxProbe.h"

extern "C" {
// These prototypes are written by hand, and C linkage keeps parameter types out of the symbol
// name. The linker will not notice a prototype that differs from the exported function, so a
// changed signature must be changed here too.
void Radio_start(void*);
void Radio_stop(void*);
void Radio_addVtrx(void*, int64_t, int32_t, int32_t);
void Radio_removeVtrx(void*, void*);
void Radio_bindvtrxAdded(void*, void (*)(void*, int64_t, int32_t, int32_t));
void Radio_bindptt(void*, void (*)(bool));
void Radio_setcanTransmit(void*, bool);
void Radio_setValidBandwidthRatio(void*, double);
void Radio_setSampleRate(void*, int32_t);
void Radio_setTransceiverOffset(void*, int64_t);
void Radio_release(void*);
void vtrx_setvfo(void*, int64_t);
void vtrx_setADCs(void*, int32_t);
void vtrx_setSendIQ(void*, bool);
void vtrx_setptt(void*, bool);
void vtrx_start(void*);
void vtrx_remove(void*);
void vtrx_bindnewIQ(void*, void (*)(void*, double, int32_t));
void vtrx_release(void*);
}

namespace {

using vc::complexFloat;
using vc::vtrx;
using vc::test::eventually;
using vc::test::testRadio;

// The first call starts the library; later ones return the stored path. The unit name matches the
// one radioTest passes to its fixture, because startLibraryOnce keeps the path of whichever call
// came first.
std::string logPath() { return vc::test::startLibraryOnce("radio"); }

// Every IQ block the channels raise, in arrival order.
struct iqBlock {
  std::vector<complexFloat> samples;
  double centre;
  int32_t rate;
};
// Guards iqBlocks, which the callback bound in listen fills and the test bodies read.
std::mutex iqLock;
std::vector<iqBlock> iqBlocks;

class radioTest : public vc::test::radioFixture {
 protected:
  radioTest() : radioFixture("radio") {}

  void SetUp() override {
    radioFixture::SetUp();
    // The list is global and outlives a test, so blocks left by an earlier one would otherwise
    // count towards awaitBlocks.
    std::lock_guard<std::mutex> l(iqLock);
    iqBlocks.clear();
  }
  // Entry k is the index of the receiver that serves the channel on ADC k, or -1 for none. With
  // ADC mask 3 the result is {0, 1, -1, -1}; with mask 2 the first entry is -1.
  std::vector<int32_t> slots(const std::shared_ptr<vtrx>& channel) {
    std::vector<int32_t> s;
    for (const int32_t slot : vc::vtrxProbe(channel).rxSlots()) s.push_back(slot);
    return s;
  }
  std::vector<int64_t> recordFrequencies() {
    std::vector<int64_t> f;
    // The records are read on the radio's executor, behind the work already queued there, and
    // onExecutor returns once the lambda has run, so f is complete at the return.
    radio->onExecutor([&] {
      for (const auto& r : radio->receiverRecords()) f.push_back(r.frequency);
    });
    return f;
  }
  // Collects the channel's IQ blocks in iqBlocks. The callback is bound before sending is switched
  // on and the channel started, and the closing settle makes sure those calls have taken effect
  // before a test feeds samples. Note that this starts the channel, even one that was stopped.
  void listen(const std::shared_ptr<vtrx>& channel) {
    void* h = handleOf(channel);
    // A C function pointer can carry no captures, so the lambda reaches its lock and its list
    // through globals.
    vtrx_bindnewIQ(h, [](void* header, double centre, int32_t rate) {
      auto b = vc::buffFromHandle<complexFloat>(*static_cast<vc::arrayHandle*>(header));
      std::lock_guard<std::mutex> l(iqLock);
      iqBlocks.push_back({std::vector<complexFloat>(b.begin(), b.end()), centre, rate});
      // The callback owns the buffer it is handed. The samples were copied into the block above,
      // so the buffer can go.
      vc::deleteBuff(static_cast<vc::arrayHandle*>(header));
    });
    vtrx_setSendIQ(h, true);
    vtrx_start(h);
    settle(channel);
  }
  // Pumps the render updates until n IQ blocks have arrived.
  bool awaitBlocks(std::size_t n) {
    return eventually([&] {
      // This runs before the lock is taken because the callback locks iqLock itself, and a
      // std::mutex cannot be locked twice by the same thread.
      vc::clientUpdates::process().runRender();
      std::lock_guard<std::mutex> l(iqLock);
      return iqBlocks.size() >= n;
    });
  }
  std::string logText() const { return vc::test::readFile(logPath()); }
};

// The size is 512 times the rate over 48000, with that ratio rounded up to a power of two and held
// at 1 or more. For 2000000 the ratio is 41.7, which rounds up to 64 and gives 32768; 48001
// already needs 1024, and a negative rate falls back to 512.
TEST(chunkSizeFor, followsTheRateInPowersOfTwoAbove48kHz) {
  struct row { int32_t rate; int64_t size; };
  for (row r : {row{8000, 512}, row{48000, 512}, row{48001, 1024}, row{96000, 1024}, row{192000, 2048},
                row{384000, 4096}, row{1536000, 16384}, row{2000000, 32768}, row{-5, 512}})
    EXPECT_EQ(vc::chunkSizeFor(r.rate), r.size) << r.rate;
}

// ---- Receiver assignment ----

struct assignmentCase {
  // Becomes the test's name suffix, so it must be unique and made of letters and digits.
  const char* name;
  int32_t maxHwReceivers;
  // Centre frequencies of the receivers the radio has before a channel is added.
  std::vector<int64_t> records;
  std::vector<int64_t> channels;
  // Runs on the radio's executor before the channels are added, so its settings already hold for
  // the first assignment. It may be empty, as may act.
  std::function<void(testRadio&)> configure;
  // After the channels were added, through the exports: (radio handle, channel handles).
  std::function<void(void*, const std::vector<void*>&)> act;
  // One row per channel, in the order the channels were added, not in order of frequency.
  std::vector<std::vector<int32_t>> expectedSlots;
  // Receiver centres afterwards. Where a receiver is moved over several channels, the centre is
  // the middle of their joint span: 7100000 and 7200000 with 4 kHz either side cover 7096000 to
  // 7204000, which gives 7150000.
  std::vector<int64_t> expectedRecords;
  // The ADC of each receiver record, in the same order as expectedRecords.
  std::vector<int32_t> expectedAdcs;
};

// A 192 kHz receiver with the default ratio keeps about 91 kHz each side usable; a channel with
// the default +-3 kHz filter and 1 kHz margin spans its frequency +-4 kHz.
const std::vector<assignmentCase> assignmentCases = {
    {"aChannelInsideAReceiversSpanSharesIt", 2, {7100000}, {7100000, 7150000}, {}, {},
     {{0, -1, -1, -1}, {0, -1, -1, -1}}, {7100000}, {0}},
    {"aChannelBeyondTheSpanGetsAReceiverAdded", 2, {7100000}, {7100000, 14100000}, {}, {},
     {{0, -1, -1, -1}, {1, -1, -1, -1}}, {7100000, 14100000}, {0, 0}},
    {"atTheHardwareLimitTheSlotKeepsItsReceiver", 1, {7100000}, {7100000, 14100000}, {}, {},
     {{0, -1, -1, -1}, {0, -1, -1, -1}}, {7100000}, {0}},
    {"aReceiverIsWidenedOverChannelsThatFitTogether", 1, {7100000}, {7100000, 7200000}, {}, {},
     {{0, -1, -1, -1}, {0, -1, -1, -1}}, {7150000}, {0}},
    {"theOnlyChannelTakesAFreeReceiver", 1, {7100000}, {14100000}, {}, {},
     {{0, -1, -1, -1}}, {14100000}, {0}},
    {"aLoneChannelMovedBeyondASixteenthOfTheRateReCentresItsReceiver", 1, {7100000}, {7100000}, {},
     [](void*, const std::vector<void*>& c) { vtrx_setvfo(c[0], 7113000); },
     {{0, -1, -1, -1}}, {7113000}, {0}},
    {"aLoneChannelMovedWithinASixteenthLeavesItsReceiver", 1, {7100000}, {7100000}, {},
     [](void*, const std::vector<void*>& c) { vtrx_setvfo(c[0], 7111000); },
     {{0, -1, -1, -1}}, {7100000}, {0}},
    {"twoAdcsGetAReceiverOnEachAndTheOtherSlotsNone", 4, {7100000}, {7100000}, {},
     [](void*, const std::vector<void*>& c) { vtrx_setADCs(c[0], 3); },
     {{0, 1, -1, -1}}, {7100000, 7100000}, {0, 1}},
    {"aReceiverIsNotMovedToAnotherAdcWhenRebindingIsOff", 1, {7100000}, {7100000},
     [](testRadio& r) { r.setAdcRebind(false); },
     [](void*, const std::vector<void*>& c) { vtrx_setADCs(c[0], 2); },
     {{-1, -1, -1, -1}}, {7100000}, {0}},
    {"aFreeReceiverMovesToTheAdcTheChannelNeeds", 1, {7100000}, {7100000}, {},
     [](void*, const std::vector<void*>& c) { vtrx_setADCs(c[0], 2); },
     {{-1, 0, -1, -1}}, {7100000}, {1}},
    {"aCentreInsideThePassbandIsMovedToItsUpperEnd", 1, {7100000}, {7100000},
     [](testRadio& r) { r.setAvoidCentreInPassband(true); }, {},
     {{0, -1, -1, -1}}, {7104000}, {0}},
    {"theOffsetIsTakenOffTheChannelFrequency", 1, {7100000}, {107200000},
     [](testRadio& r) { r.TransceiverOffset.clientSet(100000000); }, {},
     {{0, -1, -1, -1}}, {7200000}, {0}},
    {"oneHardwareReceiverPerChannelWhenVirtualReceiversAreOff", 2, {7100000}, {7100000, 7200000, 7300000},
     [](testRadio& r) { r.disableVirtualReceivers.clientSet(true); }, {},
     {{0, -1, -1, -1}, {1, -1, -1, -1}, {0, -1, -1, -1}}, {7100000, 7200000}, {0, 0}},
    {"aDriverThatAddsNoReceiverEndsTheAssignment", 2, {7100000}, {7100000, 14100000},
     [](testRadio& r) { r.addsReceivers = false; }, {},
     {{0, -1, -1, -1}, {0, -1, -1, -1}}, {7100000}, {0}},
    {"aDriverThatAddsNoReceiverEndsThePerChannelLoop", 3, {7100000}, {7100000, 7200000},
     [](testRadio& r) {
       // The limit of 3 leaves room for a second receiver, but the driver adds none. The loop has
       // to notice that the count did not grow and stop; both channels then stay on receiver 0.
       r.addsReceivers = false;
       r.disableVirtualReceivers.clientSet(true);
     },
     {}, {{0, -1, -1, -1}, {0, -1, -1, -1}}, {7100000}, {0}},
    {"aNewRatioReCentresReceiversOverTheirChannels", 1, {7100000}, {7100000, 7150000}, {},
     [](void* r, const std::vector<void*>&) { Radio_setValidBandwidthRatio(r, 0.75); },
     {{0, -1, -1, -1}, {0, -1, -1, -1}}, {7125000}, {0}},
    {"reCentringGroupsChannelsPerReceiverInFrequencyOrder", 2, {7000000, 7000000}, {7300000, 7100000, 7150000},
     {}, [](void* r, const std::vector<void*>&) { Radio_setValidBandwidthRatio(r, 0.75); },
     {{1, -1, -1, -1}, {0, -1, -1, -1}, {0, -1, -1, -1}}, {7125000, 7300000}, {0, 0}},
};

// GoogleTest finds this by argument-dependent lookup and prints the case name on a failure.
// Without it the struct would be shown as raw bytes.
void PrintTo(const assignmentCase& c, std::ostream* os) { *os << c.name; }

class receiverAssignment : public radioTest, public ::testing::WithParamInterface<assignmentCase> {};

TEST_P(receiverAssignment, placesChannelsOnReceivers) {
  const assignmentCase& c = GetParam();
  // The table's figures depend on this rate. A sixteenth of it is 12000 Hz, so the lone channel
  // that moves 13000 Hz takes its receiver along, while the one that moves 11000 Hz does not.
  makeRadio(192000, c.records);
  // Set before the channels are added, since adding a channel already assigns it a receiver and
  // may ask for a new one.
  radio->maxHwReceivers.clientSet(c.maxHwReceivers);
  if (c.configure) radio->onExecutor([&] { c.configure(*radio); });
  std::vector<std::shared_ptr<vtrx>> channels;
  for (int64_t f : c.channels) channels.push_back(addChannel(f));
  if (c.act) {
    std::vector<void*> h;
    for (auto& ch : channels) h.push_back(handleOf(ch));
    c.act(radioHandle, h);
    // Changes made on a channel travel from its executor to the radio's, so the queues are drained
    // in that order before the results are read.
    for (auto& ch : channels) settle(ch);
    radio->onExecutor([] {});
  }
  for (std::size_t i = 0; i < c.expectedSlots.size(); ++i) EXPECT_EQ(slots(channels[i]), c.expectedSlots[i]) << "channel " << i;
  EXPECT_EQ(recordFrequencies(), c.expectedRecords);
  std::vector<int32_t> adcs;
  radio->onExecutor([&] {
    for (const auto& r : radio->receiverRecords()) adcs.push_back(r.adc);
  });
  EXPECT_EQ(adcs, c.expectedAdcs);
}

INSTANTIATE_TEST_SUITE_P(edgeCases, receiverAssignment, ::testing::ValuesIn(assignmentCases),
                         [](const auto& info) { return std::string(info.param.name); });

TEST_F(radioTest, reCentringCallsNoFrequencyUpdateAndARefusedRatioChangesNothing) {
  makeRadio(192000, {7100000});
  addChannel(7100000);
  auto b = addChannel(7150000);
  int updates = 0;
  // Taken after both channels are in place, so the comparison further down covers just the ratio
  // changes.
  radio->onExecutor([&] { updates = radio->updates; });
  Radio_setValidBandwidthRatio(radioHandle, 0.75);
  radio->onExecutor([] {});
  // With the new ratio the receiver moves from 7100000 to the middle of 7096000 to 7154000.
  EXPECT_EQ(recordFrequencies(), std::vector<int64_t>{7125000});
  Radio_setValidBandwidthRatio(radioHandle, NAN);
  Radio_setValidBandwidthRatio(radioHandle, INFINITY);
  radio->onExecutor([] {});
  EXPECT_EQ(radio->ValidBandwidthRatio.get(), 0.75);
  EXPECT_EQ(recordFrequencies(), std::vector<int64_t>{7125000});
  // Two mentions in total, one for each refusal, so the accepted 0.75 logged nothing. The log
  // covers the whole program run, and another test that logs this name would change the count.
  EXPECT_EQ(vc::test::countOf(logText(), "ValidBandwidthRatio"), 2u);
  EXPECT_EQ(vc::test::countOf(logText(), "Radio ValidBandwidthRatio nan refused, it stays 0.75"), 1u);
  EXPECT_EQ(vc::test::countOf(logText(), "Radio ValidBandwidthRatio inf refused, it stays 0.75"), 1u);
  // The record moved by 25000 Hz, yet the driver's update count stands where it was.
  radio->onExecutor([&] { EXPECT_EQ(radio->updates, updates); });
  // The guard follows the ratio: (192000 - 0.75 x 192000) / 2.
  radio->onExecutor([&] { EXPECT_EQ(radio->guard(), 24000); });
}

TEST_F(radioTest, aRadioWithoutRecordsPlansNothingAndCallsNoDriver) {
  makeRadio(48000, {});
  auto channel = addChannel(7100000);
  ASSERT_TRUE(channel);
  // Slot 0 names receiver 0 even though no record stands behind it, so an index in a slot does not
  // prove that the record exists.
  EXPECT_EQ(slots(channel), (std::vector<int32_t>{0, -1, -1, -1}));
  Radio_setValidBandwidthRatio(radioHandle, 0.5);
  // This check queues behind the ratio change on the same executor, so no separate wait is needed.
  radio->onExecutor([&] {
    EXPECT_EQ(radio->updates, 0);
    EXPECT_TRUE(radio->receiverRequests.empty());
  });
}

// ---- Chunks ----

std::vector<complexFloat> numpyIq(std::size_t n, double toneHz, double rate) {
  // A tone with a little noise from a fixed seed: repeated runs give the same samples, while the
  // noise makes neighbouring samples differ, so a lost, repeated or shifted sample shows up in an
  // exact comparison.
  vc::test::pythonOracle py;
  auto values = py.runComplex("n = " + std::to_string(n) + "\nt = np.arange(n)\nrng = np.random.default_rng(7)\n" +
                              "save(0.5 * np.exp(2j * np.pi * " + std::to_string(toneHz) + " * t / " +
                              std::to_string(rate) + ") + 0.01 * (rng.standard_normal(n) + 1j * rng.standard_normal(n)))");
  std::vector<complexFloat> iq;
  // Narrowed to float here, once. The tests compare what arrives with these same floats, which is
  // why they can ask for equality without a tolerance.
  for (auto v : values) iq.emplace_back(static_cast<float>(v.real()), static_cast<float>(v.imag()));
  return iq;
}

TEST_F(radioTest, aBlockStraddlingAChunkIsSplitAndChunksArriveWholeAndInOrder) {
  makeRadio(48000, {7100000});
  // The channel at 7101000 less this offset lands on the receiver's 7100000. The blocks are
  // expected to report 7101000 as their centre, with the offset added back.
  radio->TransceiverOffset.clientSet(1000);
  auto channel = addChannel(7101000);
  listen(channel);
  // Twelve full chunks and 300 samples over. The remainder does not fill a chunk and must not be
  // delivered.
  const auto iq = numpyIq(512 * 12 + 300, 1500.0, 48000.0);

  // One block of 700 fills the first chunk with 512 samples and leaves 188 in the second.
  const auto fills = radio->feed(std::vector<complexFloat>(iq.begin(), iq.begin() + 700), 700);
  EXPECT_EQ(fills, (std::vector<uint64_t>{512, 188}));
  ASSERT_TRUE(awaitBlocks(1));
  // Blocks of 333 do not divide 512, so the chunk boundaries fall at changing places inside them.
  // The 188 samples waiting and the 5744 fed here make 11 more chunks and leave 300.
  radio->feed(std::vector<complexFloat>(iq.begin() + 700, iq.end()), 333);
  ASSERT_TRUE(awaitBlocks(12));
  std::lock_guard<std::mutex> l(iqLock);
  ASSERT_EQ(iqBlocks.size(), 12u);
  for (std::size_t k = 0; k < iqBlocks.size(); ++k) {
    ASSERT_EQ(iqBlocks[k].samples.size(), 512u);
    EXPECT_EQ(iqBlocks[k].centre, 7101000.0);
    EXPECT_EQ(iqBlocks[k].rate, 48000);
    for (std::size_t i = 0; i < 512; ++i) ASSERT_EQ(iqBlocks[k].samples[i], iq[k * 512 + i]) << k << " " << i;
  }
}

TEST_F(radioTest, theDriversFirstChunkIsFollowedByChunksSizedByTheRate) {
  makeRadio(192000, {7100000});
  auto channel = addChannel(7100000);
  listen(channel);
  // One chunk of 512 and three of 2048 come to 6656 samples, with nothing left over, so the last
  // sample fed must also be the last one delivered.
  const auto iq = numpyIq(512 + 2048 * 3, 10000.0, 192000.0);
  radio->feed(iq, 1000);
  ASSERT_TRUE(awaitBlocks(4));
  std::lock_guard<std::mutex> l(iqLock);
  std::vector<std::size_t> sizes;
  for (const auto& b : iqBlocks) sizes.push_back(b.samples.size());
  EXPECT_EQ(sizes, (std::vector<std::size_t>{512, 2048, 2048, 2048}));
  EXPECT_EQ(iqBlocks[3].samples.back(), iq.back());
}

TEST_F(radioTest, aChannelHeldUpDoesNotHoldUpTheOthers) {
  // The held channel blocks a pool worker for as long as it waits. With a single worker the other
  // channel could not run either.
  if (vc::globalPool->workers() < 2) GTEST_SKIP() << "needs two pool workers";
  makeRadio(48000, {7100000});
  auto held = addChannel(7100000);
  auto free = addChannel(7101000);
  ASSERT_NE(held->executor(), free->executor());
  listen(held);
  listen(free);
  std::latch inside(1), release(1);
  held->queueSeqItem("test.hold", [&] {
    inside.count_down();
    release.wait();
  });
  // Without this wait the samples could be fed before the channel is blocked, and its blocks might
  // arrive early.
  inside.wait();
  const auto iq = numpyIq(512 * 4, 1000.0, 48000.0);
  radio->feed(iq, 512);
  // Four blocks of the free channel arrive while the held one is still blocked.
  ASSERT_TRUE(awaitBlocks(4));
  {
    // The inner scope gives the lock back before the next awaitBlocks, which takes it again.
    std::lock_guard<std::mutex> l(iqLock);
    EXPECT_EQ(iqBlocks.size(), 4u);
  }
  release.count_down();
  ASSERT_TRUE(awaitBlocks(8));
  std::lock_guard<std::mutex> l(iqLock);
  // The held channel's four chunks were kept for it and come out in order after the release: block
  // 4 starts at sample 0 and block 7 at sample 1536.
  for (std::size_t k = 4; k < 8; ++k) EXPECT_EQ(iqBlocks[k].samples[0], iq[(k - 4) * 512]) << k;
}

TEST_F(radioTest, onlyTheChannelsOnTheReceiverGetItsChunks) {
  makeRadio(48000, {7100000, 14100000});
  radio->maxHwReceivers.clientSet(2);
  auto on0 = addChannel(7100000, 0);
  auto on1 = addChannel(14100000, 1);
  ASSERT_EQ(slots(on1)[0], 1);
  listen(on0);
  listen(on1);
  const auto iq = numpyIq(1024, 1000.0, 48000.0);
  // The last argument is the receiver index. The 1024 samples make two chunks for receiver 1, and
  // a block from the other channel would give itself away by a centre of 7100000.
  radio->feed(iq, 1024, 1);
  ASSERT_TRUE(awaitBlocks(2));
  std::lock_guard<std::mutex> l(iqLock);
  for (const auto& b : iqBlocks) EXPECT_EQ(b.centre, 14100000.0);
}

// ---- Start, stop, add, remove ----

TEST_F(radioTest, theFirstStartStartsNoChannelAndStopThenStartRestartsEveryOne) {
  makeRadio(48000, {7100000});
  auto a = addChannel(7100000);
  auto b = addChannel(7101000);
  // Reads the flag on the channel's own executor, behind whatever has been posted there. That is
  // why the checks after the restart need to wait for the radio alone.
  auto running = [&](const std::shared_ptr<vtrx>& c) { return onChannel(c, [&] { return vc::vtrxProbe(c).running(); }); };
  Radio_start(radioHandle);
  radio->onExecutor([] {});
  settle(a);
  settle(b);
  EXPECT_EQ(radio->starts, 1);
  EXPECT_FALSE(running(a));
  EXPECT_FALSE(running(b));
  Radio_stop(radioHandle);
  Radio_start(radioHandle);
  radio->onExecutor([] {});
  EXPECT_EQ(radio->stops, 1);
  EXPECT_EQ(radio->starts, 2);
  EXPECT_TRUE(running(a));
  EXPECT_TRUE(running(b));
  Radio_stop(radioHandle);
  radio->onExecutor([] {});
  EXPECT_FALSE(running(a));
  // A stopped channel drops its chunks.
  listen(b);
  // listen has just started the channel again, so it has to be stopped once more before samples
  // are fed.
  Radio_stop(radioHandle);
  radio->onExecutor([] {});
  settle(b);
  radio->feed(numpyIq(512, 1000.0, 48000.0), 512);
  // Lets the channel work through the chunk before the render updates are pumped. An empty list
  // then means the chunk was dropped, not that it is still on its way.
  settle(b);
  vc::clientUpdates::process().runRender();
  std::lock_guard<std::mutex> l(iqLock);
  EXPECT_TRUE(iqBlocks.empty());
}

// Globals, because the C callback has no context argument through which to reach the test.
std::vector<void*> added;
std::vector<int64_t> addedFrequencies;
std::vector<int32_t> addedRates, addedOwners;
void onAdded(void* h, int64_t f, int32_t rate, int32_t owner) {
  added.push_back(h);
  addedFrequencies.push_back(f);
  addedRates.push_back(rate);
  addedOwners.push_back(owner);
}

TEST_F(radioTest, addVtrxThroughTheInterfaceAnnouncesEachChannelInOrder) {
  makeRadio(48000, {7100000});
  added.clear(), addedFrequencies.clear(), addedRates.clear(), addedOwners.clear();
  Radio_bindvtrxAdded(radioHandle, onAdded);
  // A frequency of -1 puts the channel on the centre of the given receiver, here 7100000.
  Radio_addVtrx(radioHandle, -1, 0, 0);
  Radio_addVtrx(radioHandle, 3550000, 0, 4);
  Radio_addVtrx(radioHandle, -1, 1, 0);  // no receiver 1: logged, nothing made
  // Called after the channels were added, yet both notices are expected to carry 96000: the rate
  // announced is not the one in force when the add was called.
  Radio_setSampleRate(radioHandle, 96000);
  radio->onExecutor([] {});
  ASSERT_TRUE(eventually([] {
    vc::clientUpdates::process().run();
    return added.size() == 2;
  }));
  EXPECT_EQ(addedFrequencies, (std::vector<int64_t>{7100000, 3550000}));
  EXPECT_EQ(addedRates, (std::vector<int32_t>{96000, 96000}));
  EXPECT_EQ(addedOwners, (std::vector<int32_t>{0, 4}));
  auto first = vc::handleAs<vtrx>(added[0]);
  auto second = vc::handleAs<vtrx>(added[1]);
  ASSERT_TRUE(first && second);
  EXPECT_EQ(first->vfo.get(), 7100000);
  EXPECT_EQ(first->specFreq.get(), 7100000);
  EXPECT_EQ(second->OwnerID.get(), 4);
  radio->onExecutor([&] {
    EXPECT_EQ(radio->channels().size(), 2u);
    // The first channel added is the transmitting one without a ptt having been set.
    EXPECT_EQ(radio->transmittingChannel(), first.get());
  });
  EXPECT_NE(logText().find("Radio.addVtrx no receiver 1"), std::string::npos);
  // These handles came through the callback and are not in the fixture's list, so TearDown would
  // not release them.
  for (void* h : added) vtrx_release(h);
}

std::vector<bool> pttNotices;
void onPtt(bool v) { pttNotices.push_back(v); }

TEST_F(radioTest, removingChannelsRePointsTheTransmittingOneAndClearsPtt) {
  makeRadio(48000, {7100000});
  auto a = addChannel(7100000);
  auto b = addChannel(7101000);
  auto c = addChannel(7102000);
  pttNotices.clear();
  Radio_bindptt(radioHandle, onPtt);
  // Without this the ptt set on a channel does not reach the radio.
  Radio_setcanTransmit(radioHandle, true);
  vtrx_setptt(handleOf(b), true);
  settle(b);
  radio->onExecutor([&] {
    EXPECT_TRUE(radio->ptt.get());
    EXPECT_EQ(radio->transmittingChannel(), b.get());
  });
  EXPECT_TRUE(onChannel(b, [&] { return vc::vtrxProbe(b).transmitting(); }));

  vtrx_remove(handleOf(b));
  settle(b);
  // Removing the transmitting channel clears the radio's ptt and hands the role to a, now the
  // first in the list.
  radio->onExecutor([&] {
    EXPECT_FALSE(radio->ptt.get());
    EXPECT_EQ(radio->transmittingChannel(), a.get());
    EXPECT_EQ(radio->channels().size(), 2u);
  });
  EXPECT_FALSE(onChannel(b, [&] { return vc::vtrxProbe(b).running(); }));
  ASSERT_TRUE(eventually([] {
    vc::clientUpdates::process().run();
    return pttNotices.size() == 2;
  }));
  EXPECT_EQ(pttNotices, (std::vector<bool>{true, false}));


  // Removing one that does not transmit still makes the first channel the transmitting one.
  auto d = addChannel(7103000);
  vtrx_setptt(handleOf(d), true);
  settle(d);
  radio->onExecutor([&] { EXPECT_EQ(radio->transmittingChannel(), d.get()); });
  vtrx_remove(handleOf(c));
  settle(c);
  radio->onExecutor([&] {
    EXPECT_EQ(radio->transmittingChannel(), a.get());
    // Unlike the removal of b, this one leaves ptt on, since c was not transmitting, although the
    // role still passes from d to a.
    EXPECT_TRUE(radio->ptt.get());
  });
  // Twice, and a value naming no channel, remove nothing more.
  vtrx_remove(handleOf(c));
  settle(c);
  // The value points to no object, so the radio has to compare it with its channels and must not
  // follow it.
  Radio_removeVtrx(radioHandle, reinterpret_cast<void*>(0x1234));
  radio->onExecutor([&] { EXPECT_EQ(radio->channels().size(), 2u); });
  // This export is given the channel's own address, whereas vtrx_remove takes a handle.
  Radio_removeVtrx(radioHandle, a.get());
  Radio_removeVtrx(radioHandle, d.get());
  radio->onExecutor([&] {
    EXPECT_TRUE(radio->channels().empty());
    EXPECT_EQ(radio->transmittingChannel(), nullptr);
  });
}

TEST_F(radioTest, pttReachesTheRadioOnlyWhenItCanTransmitAndAModelessReleaseHandsItBackAtOnce) {
  makeRadio(48000, {7100000});
  auto a = addChannel(7100000);
  auto b = addChannel(7101000);
  vtrx_setptt(handleOf(b), true);
  settle(b);
  radio->onExecutor([&] {
    EXPECT_FALSE(radio->ptt.get());
    EXPECT_EQ(radio->transmittingChannel(), a.get());
  });
  EXPECT_EQ(onChannel(b, [&] { return vc::vtrxProbe(b).rampCount(); }), 1280);
  Radio_setcanTransmit(radioHandle, true);
  // The press made before transmitting was allowed did not reach the radio, so b is released and
  // pressed afresh.
  vtrx_setptt(handleOf(b), false);
  vtrx_setptt(handleOf(b), true);
  settle(b);
  radio->onExecutor([&] { EXPECT_TRUE(radio->ptt.get()); });
  vtrx_setptt(handleOf(b), false);
  settle(b);
  radio->onExecutor([&] { EXPECT_FALSE(radio->ptt.get()); });
  EXPECT_FALSE(onChannel(b, [&] { return vc::vtrxProbe(b).transmitting(); }));
}

TEST_F(radioTest, aChannelWhoseRadioIsGoneHandsNothingOn) {
  makeRadio(48000, {7100000});
  auto channel = addChannel(7100000);
  void* h = handleOf(channel);
  Radio_release(radioHandle);
  // Cleared so that TearDown does not release the handle a second time.
  radioHandle = nullptr;
  // Watches the radio without keeping it alive. The test's own pointer has to go as well, or the
  // radio would not be destroyed.
  std::weak_ptr<testRadio> gone = radio;
  radio.reset();
  // The vtrxAdded notice still queued holds the radio until the update queue is drained.
  ASSERT_TRUE(eventually([&] {
    vc::clientUpdates::process().run();
    return gone.expired();
  }));
  // The channel outlives its radio here. These three calls must still work on the channel itself
  // and pass nothing on.
  vtrx_setvfo(h, 7200000);
  vtrx_remove(h);
  vtrx_setptt(h, true);
  // settle cannot be used, because it ends with a call on the radio and that pointer is now null.
  // This is its channel half alone.
  std::promise<void> done;
  channel->queueSeqItem("test.settle", [&done] { done.set_value(); });
  done.get_future().wait();
  EXPECT_EQ(channel->vfo.get(), 7200000);
}

}  // namespace
