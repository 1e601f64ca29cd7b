// A channel's set-up, change handlers, filters, mode and ptt, and the pass-through modes, on a
// test radio with a sound-device layer of the test's own.
#include "chain/vtrx.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <future>
#include <mutex>
#include <string>
#include <vector>

#include "chain/RawIQModDemod.h"
#include "chain/Radio.h"
#include "chain/clientModDemod.h"
#include "chain/filterDesign.h"
#include "chain/proxyModDemod.h"
#include "eventually.h"
#include "fakeAudioBackend.h"
#include "files.h"
#include "runtime/apiHandle.h"
#include "runtime/arrayHandle.h"
#include "runtime/clientUpdates.h"
#include "runtime/startup.h"
#include "radioFixture.h"
#include "testRadio.h"
#include "vtrxProbe.h"

extern "C" {
// These are declared by hand with every handle as void*. C linkage matches names only, so a
// parameter list that drifts from the definition still links and then passes wrong arguments;
// change both together.
void vtrx_setvfo(void*, int64_t);
void vtrx_setspecOffset(void*, int64_t);
void vtrx_setmuted(void*, bool);
void vtrx_setptt(void*, bool);
void vtrx_setModClosing(void*, bool);
void vtrx_setDelayAudio(void*, bool);
void vtrx_setspecZoom(void*, double);
void vtrx_setRxFrequency(void*, int64_t);
void vtrx_setRxFilter(void*, int32_t, int32_t);
void vtrx_setTxFilter(void*, int32_t, int32_t);
void vtrx_setModulation(void*, void*);
void vtrx_start(void*);
void vtrx_remove(void*);
void vtrx_bindspecFreq(void*, void (*)(int64_t));
void vtrx_bindvfo(void*, void (*)(int64_t));
void vtrx_bindaudioOutput(void*, void (*)(int32_t));
void vtrx_bindaudioInput(void*, void (*)(int32_t));
void vtrx_bindModClosing(void*, void (*)(bool));
void vtrx_bindtxagc(void*, void (*)(void*));
void vtrx_bindptt(void*, void (*)(bool));
void vtrx_setdrive(void*, int32_t);
void vtrx_binddrive(void*, void (*)(int32_t));
void vtrx_setVoxThreshold(void*, double);
void vtrx_bindVoxThreshold(void*, void (*)(double));
void vtrx_release(void*);
void agc_bindVolume(void*, void (*)(float));
void agc_release(void*);
void modDemod_setrnnoise(void*, bool);
void clientModDemod_bindrxChunk(void*, void (*)(void*, int32_t));
void complexArray_delete(void*);
}

namespace {

using vc::complexFloat;
using vc::vtrx;
using vc::test::eventually;
using vc::test::testRadio;

// Starts the library on the way to returning the log's path, so tests outside the fixture call it
// first and ignore the result.
std::string logPath() { return vc::test::startLibraryOnce("vtrx"); }

// A mode that records what the channel calls on it.
class recordingMode : public vc::modDemod {
 public:
  using modDemod::modDemod;
  // One text per call, in call order, so a test can compare the whole sequence at once. There is
  // no lock: read it only after settling the channel that makes the calls.
  std::vector<std::string> calls;
  // Set it before the mode is handed to a channel, since the receive filter is designed for the
  // rate the mode reports at that moment.
  int32_t rate = 48000;
  int32_t sampleRate() override { return rate; }
  void setRxFilter(int32_t low, int32_t high) override { calls.push_back("rx " + std::to_string(low) + " " + std::to_string(high)); }
  void setTxFilter(int32_t low, int32_t high) override { calls.push_back("tx " + std::to_string(low) + " " + std::to_string(high)); }
  void setFrequency(int64_t f) override { calls.push_back("f " + std::to_string(f)); }
  // The text depends on the owner being known already, so "init owned" proves that the channel
  // claims the mode before it initialises it.
  void init() override { calls.push_back(ownerVtrx() ? "init owned" : "init"); }
  void setPtt(bool on) override { calls.push_back(on ? "ptt on" : "ptt off"); }
  // Lets a test ask for ptt from its own thread, as a mode that keys itself would.
  void keyFromElsewhere(bool on) { queueOwnerPtt(on); }
};

// The bind functions take plain function pointers, so a callback can capture nothing and has to
// write to something at namespace scope. The lock guards that shared list.
std::mutex noticeLock;
std::vector<std::string> notices;
void note(std::string s) {
  std::lock_guard<std::mutex> l(noticeLock);
  notices.push_back(std::move(s));
}

class vtrxTest : public vc::test::radioFixture {
 protected:
  vtrxTest() : radioFixture("vtrx") {}

  // The devices are described before the base set-up runs, so whatever that reads from the backend
  // finds them. Device 0 is the speaker with two outputs and device 1 the mic with one input;
  // several tests expect these indices.
  void SetUp() override {
    backend.devices = {{"speaker", 0, 2}, {"mic", 1, 0}};
    backend.defaultOutput = 0;
    backend.defaultInput = 1;
    radioFixture::SetUp();
    makeRadio(192000, {7100000});
    channel = addChannel(7100000);
    h = handleOf(channel);
    // The list outlives each test, so what an earlier one left has to go before this one starts.
    std::lock_guard<std::mutex> l(noticeLock);
    notices.clear();
  }

  // Call this between a setter and the first look at its effect: the setters are carried out on
  // the channel's executor, not in the calling thread.
  void settle() { radioFixture::settle(channel); }
  template <class F>
  auto onChannel(F f) {
    // Used to read or plant fields the channel works on, such as its ramp and tail counters,
    // without racing with it; the value f returns comes back to the test.
    return radioFixture::onChannel(channel, f);
  }
  // Everything was posted before the caller settled; a second round delivers what callbacks of
  // the first queued.
  std::vector<std::string> drained() {
    vc::clientUpdates::process().run();
    vc::clientUpdates::process().run();
    std::lock_guard<std::mutex> l(noticeLock);
    return notices;
  }
  // Builds the expected filter with the engine's own design functions, so tests state only edges
  // and rate. The two 1536 arguments have to match what the channel uses, or every comparison
  // fails.
  std::vector<vc::buff<complexFloat>> partitionsOf(float low, float high, int rate) {
    return vc::fftFilter(vc::designBandPass(low, high, rate, 1536, 1536)).partitions;
  }
  // The comparison is exact, without tolerance, which works because both sides come from the same
  // design code. It relies on blocks at the same index being equally long, as the second block's
  // length is not checked.
  static bool samePartitions(const std::vector<vc::buff<complexFloat>>& a, const std::vector<vc::buff<complexFloat>>& b) {
    if (a.size() != b.size()) return false;
    for (std::size_t i = 0; i < a.size(); ++i)
      if (!std::equal(a[i].begin(), a[i].end(), b[i].begin())) return false;
    return true;
  }

  // The channel and h are one object seen two ways: the pointer for reading state directly, the
  // handle for calls through the C interface.
  std::shared_ptr<vtrx> channel;
  void* h = nullptr;
};

TEST_F(vtrxTest, aNewChannelHasItsDefaultsAgcObjectsAndFiltersButNoOpenStream) {
  EXPECT_EQ(channel->vfo.get(), 7100000);
  EXPECT_EQ(channel->specFreq.get(), 7100000);
  EXPECT_EQ(channel->VoxThreshold.get(), 0.4);
  EXPECT_EQ(channel->VoxHold.get(), 0.5);
  EXPECT_EQ(channel->ADCs.get(), 1);
  EXPECT_TRUE(channel->TuningValid.get());
  EXPECT_TRUE(channel->bandwidthSufficient.get());
  EXPECT_TRUE(channel->useResampler.get());
  EXPECT_EQ(channel->audioOutput.get(), 0);  // the catalogue's default output
  // The two lists number differently: an output of 0 is the first device, while an input of 0
  // means none. The mic is therefore 1 here.
  EXPECT_EQ(channel->audioInput.get(), 1);   // the default input's place in the input list
  ASSERT_TRUE(channel->rxagc.get() && channel->txagc.get() && vc::vtrxProbe(channel).denoiseAgc());
  EXPECT_EQ(channel->txagc.get()->Volume.get(), 0.0f);
  // On a shared executor the agc's change handlers and the channel's own work run one after
  // another, so neither can see the other half done.
  EXPECT_EQ(channel->rxagc.get()->executor(), channel->executor());
  // The default receive band is symmetric around zero, the transmit band is not: it runs from
  // -3000 to 6000. Both start out designed for 48000.
  EXPECT_TRUE(samePartitions(vc::vtrxProbe(channel).rxFilter().partitions, partitionsOf(-3000, 3000, 48000)));
  EXPECT_TRUE(samePartitions(vc::vtrxProbe(channel).txFilter().partitions, partitionsOf(-3000, 6000, 48000)));
  EXPECT_EQ(backend.opens, 0);
  // An id of 0 means that no microphone is attached.
  EXPECT_EQ(vc::vtrxProbe(channel).microphone().id(), 0);

  // Published values reach a later bind; vfo is never published.
  vtrx_bindspecFreq(h, [](int64_t v) { note("specFreq " + std::to_string(v)); });
  vtrx_bindvfo(h, [](int64_t v) { note("vfo " + std::to_string(v)); });
  vtrx_bindaudioOutput(h, [](int32_t v) { note("out " + std::to_string(v)); });
  vtrx_bindaudioInput(h, [](int32_t v) { note("in " + std::to_string(v)); });
  // The callback gets a handle of its own and has to release it. The bind made inside queues a
  // further notice, which is why drained() runs the updates twice.
  vtrx_bindtxagc(h, [](void* agcHandle) {
    agc_bindVolume(agcHandle, [](float v) { note("txagc volume " + std::to_string(v)); });
    agc_release(agcHandle);
  });
  auto got = drained();
  // Sorted because the order of notices from different values is not what this test is about. The
  // vfo callback must be missing from the result, although it was bound too.
  std::sort(got.begin(), got.end());
  EXPECT_EQ(got, (std::vector<std::string>{"in 1", "out 0", "specFreq 7100000", "txagc volume 0.000000"}));
}

// Output stream and microphone are open only while the channel is both started and unmuted. The
// steps walk through the combinations, and each checks both devices because they have to open and
// close together.
TEST_F(vtrxTest, audioFollowsStartMutedAndStop) {
  vtrx_setmuted(h, true);
  settle();
  EXPECT_EQ(backend.opens, 0);  // not started: nothing opens
  // Starting while muted opens nothing; the later unmute does it, using the devices chosen at
  // set-up.
  vtrx_start(h);
  settle();
  EXPECT_FALSE(vc::vtrxProbe(channel).outputStream().isOpen());
  EXPECT_EQ(vc::vtrxProbe(channel).microphone().id(), 0);
  vtrx_setmuted(h, false);
  settle();
  EXPECT_TRUE(vc::vtrxProbe(channel).outputStream().isOpen());
  EXPECT_EQ(vc::vtrxProbe(channel).outputStream().deviceIndex(), 0);
  EXPECT_EQ(vc::vtrxProbe(channel).microphone().id(), 1);
  vtrx_setmuted(h, true);
  settle();
  EXPECT_FALSE(vc::vtrxProbe(channel).outputStream().isOpen());
  EXPECT_EQ(vc::vtrxProbe(channel).microphone().id(), 0);
  vtrx_setmuted(h, false);
  settle();
  // The radio is stopped on its own executor, and the channel learns of it through its own queue,
  // hence the settle that follows.
  radio->onExecutor([&] { radio->stop(); });
  settle();
  EXPECT_FALSE(vc::vtrxProbe(channel).outputStream().isOpen());
  EXPECT_EQ(vc::vtrxProbe(channel).microphone().id(), 0);
  // Unmuting a stopped channel opens neither.
  vtrx_setmuted(h, true);
  vtrx_setmuted(h, false);
  settle();
  EXPECT_FALSE(vc::vtrxProbe(channel).outputStream().isOpen());
  EXPECT_EQ(vc::vtrxProbe(channel).microphone().id(), 0);
}

TEST_F(vtrxTest, theSpectrumCentreFollowsVfoAndOffsetAndTheVfoRetunesTheRadio) {
  vtrx_bindspecFreq(h, [](int64_t v) { note(std::to_string(v)); });
  // Binding delivers the current centre, 7100000, at once. It is drained and then cleared here,
  // because drained() returns a copy and leaves the list as it is.
  drained();
  {
    std::lock_guard<std::mutex> l(noticeLock);
    notices.clear();
  }
  int updates = 0;
  // The counter is written on the radio's executor, so it is read there too. Set-up may have
  // retuned already, so the test looks at the difference.
  radio->onExecutor([&] { updates = radio->updates; });
  // Centre is vfo plus offset: 7100000 + 1000 gives 7101000, and after the vfo moves, 7120000 +
  // 1000 gives 7121000. The offset alone must not retune the radio, so just one update is expected
  // in the end.
  vtrx_setspecOffset(h, 1000);
  vtrx_setvfo(h, 7120000);
  vtrx_setvfo(h, 7120000);  // unchanged: no retune, no notice
  settle();
  radio->onExecutor([&] {
    EXPECT_EQ(radio->updates, updates + 1);
    EXPECT_EQ(radio->receiverRecords()[0].frequency, 7120000);
  });
  EXPECT_EQ(drained(), (std::vector<std::string>{"7101000", "7121000"}));
  // A retune by method leaves vfo and the spectrum centre as they are.
  vtrx_setRxFrequency(h, 7140000);
  settle();
  EXPECT_EQ(channel->vfo.get(), 7120000);
  EXPECT_EQ(channel->specFreq.get(), 7121000);
  radio->onExecutor([&] { EXPECT_EQ(radio->receiverRecords()[0].frequency, 7140000); });
}

TEST_F(vtrxTest, modClosingHoldsTheReceiveFilterUntilTheNextMode) {
  auto mode = std::make_shared<recordingMode>(vc::globalSyncTask());
  void* m = vc::newHandle(mode);
  vtrx_bindModClosing(h, [](bool v) { note(v ? "closing" : "open"); });
  // While this is set, new receive edges are stored but the running filter is left alone, so the
  // outgoing mode never hears a filter meant for its successor.
  vtrx_setModClosing(h, true);
  vtrx_setRxFilter(h, 300, 2700);
  settle();
  EXPECT_TRUE(samePartitions(vc::vtrxProbe(channel).rxFilter().partitions, partitionsOf(-3000, 3000, 48000)));
  EXPECT_EQ(vc::vtrxProbe(channel).rxFilterLow(), 300);
  // A rate other than 48000 shows which filter follows the mode: the receive filter is redesigned
  // for 24000, the transmit filter stays at 48000.
  mode->rate = 24000;
  vtrx_setModulation(h, m);
  vtrx_setvfo(h, 7101000);
  vtrx_setTxFilter(h, 100, 2900);
  settle();
  EXPECT_TRUE(samePartitions(vc::vtrxProbe(channel).rxFilter().partitions, partitionsOf(300, 2700, 24000)));
  EXPECT_TRUE(samePartitions(vc::vtrxProbe(channel).txFilter().partitions, partitionsOf(100, 2900, 48000)));
  // The new mode gets the stored transmit edges too.
  EXPECT_EQ(mode->calls, (std::vector<std::string>{"init owned", "rx 300 2700", "tx -3000 6000", "f 7101000", "tx 100 2900"}));
  EXPECT_EQ(mode->ownerVtrx(), channel);
  // Taking the new mode clears ModClosing and the front end is told. Its own set to true is not
  // echoed, so "closing" must not appear.
  EXPECT_EQ(drained(), std::vector<std::string>{"open"});
  vc::releaseHandle(m);
}

TEST_F(vtrxTest, aModeBelongsToOneLiveChannelAtATime) {
  std::shared_ptr<vtrx> second;
  radio->onExecutor([&] { second = radio->addVtrx(7100000, 0, 0); });
  void* h2 = vc::newHandle(second);
  // The fixture's settle covers the first channel only. This one queues a last item on the second
  // channel and waits for it, by which time everything queued there earlier has run.
  auto settleSecond = [&] {
    std::promise<void> done;
    second->queueSeqItem("test.settle", [&done] { done.set_value(); });
    done.get_future().wait();
  };
  // Counts how often a channel has taken the mode, as a refused attempt must not reach init.
  auto inits = [](const recordingMode& mode) { return std::count(mode.calls.begin(), mode.calls.end(), "init owned"); };
  auto mode = std::make_shared<recordingMode>(vc::globalSyncTask());
  auto other = std::make_shared<recordingMode>(vc::globalSyncTask());
  auto contested = std::make_shared<recordingMode>(vc::globalSyncTask());
  void* m = vc::newHandle(mode);
  void* o = vc::newHandle(other);
  void* c = vc::newHandle(contested);
  vtrx_setModulation(h, m);
  settle();
  // Refused, because the first channel still holds the mode: the owner stays and init has run just
  // once.
  vtrx_setModulation(h2, m);
  settleSecond();
  EXPECT_EQ(mode->ownerVtrx(), channel);
  EXPECT_EQ(inits(*mode), 1);
  // The first channel lets the mode go when it takes another.
  vtrx_setModulation(h, o);
  settle();
  vtrx_setModulation(h2, m);
  settleSecond();
  EXPECT_EQ(mode->ownerVtrx(), second);
  EXPECT_EQ(other->ownerVtrx(), channel);
  EXPECT_EQ(inits(*mode), 2);
  // Both at once: one of them has it.
  vtrx_setModulation(h, c);
  vtrx_setModulation(h2, c);
  settle();
  settleSecond();
  EXPECT_EQ(inits(*contested), 1);
  EXPECT_TRUE(contested->ownerVtrx() == channel || contested->ownerVtrx() == second);
  EXPECT_TRUE(eventually([] {
    // Two refusals in all: the second channel's first attempt and the loser of the contest. The
    // count covers the whole log, so another test in this program that provokes the same line
    // would break it.
    return vc::test::countOf(vc::test::readFile(logPath()), "vtrx setModulation refused: the mode belongs to another channel") == 2;
  }));
  vc::releaseHandle(c);
  vc::releaseHandle(o);
  vc::releaseHandle(m);
  vtrx_release(h2);
}

// A value the channel cannot use goes back to the last one it accepted, with one line naming
// both; the front end, never told of its own sets, hears nothing of the put-back either.
TEST_F(vtrxTest, aRefusedSettingGoesBackToTheLastAcceptedOneUnheard) {
  const std::string driveLine = "vtrx drive 256 refused, it stays 40";
  const std::string voxLine = "vtrx VoxThreshold -1 refused, it stays 0.25";
  // The log is shared with the other tests and with repeated runs, so the lines are counted
  // against what was there before.
  const std::string before = vc::test::readFile(logPath());
  vtrx_binddrive(h, [](int32_t v) { note("drive " + std::to_string(v)); });
  vtrx_bindVoxThreshold(h, [](double v) { note("vox " + std::to_string(v)); });
  vtrx_setdrive(h, 40);
  // 256 is one past the largest drive. The refusal restores 40, the last accepted value, and not
  // the default; 255 is tried at the end to pin the limit.
  vtrx_setdrive(h, 256);
  vtrx_setVoxThreshold(h, 0.25);
  vtrx_setVoxThreshold(h, -1.0);
  settle();
  EXPECT_EQ(channel->drive.get(), 40);
  EXPECT_EQ(channel->VoxThreshold.get(), 0.25);
  // Neither value had been published before, so even the binding delivers nothing, and any notice
  // here would be an echo of a set or of the put-back.
  EXPECT_TRUE(drained().empty());
  EXPECT_TRUE(eventually([&] {
    const std::string log = vc::test::readFile(logPath());
    return vc::test::countOf(log, driveLine) == vc::test::countOf(before, driveLine) + 1 &&
           vc::test::countOf(log, voxLine) == vc::test::countOf(before, voxLine) + 1;
  }));
  vtrx_setdrive(h, 255);
  settle();
  EXPECT_EQ(channel->drive.get(), 255);
}

TEST_F(vtrxTest, aMinimumPhaseModeGetsTheMinimumPhaseDesign) {
  auto mode = std::make_shared<recordingMode>(vc::globalSyncTask());
  // Has to be set before the mode is handed over, as the receive filter is designed when the
  // channel takes the mode.
  mode->minPhaseRx = true;
  void* m = vc::newHandle(mode);
  vtrx_setModulation(h, m);
  settle();
  // The same band-pass as for other modes, passed through the minimum-phase conversion; only the
  // receive side is compared.
  auto expected = vc::fftFilter(vc::minimumPhase(vc::designBandPass(-3000, 3000, 48000, 1536, 1536))).partitions;
  EXPECT_TRUE(samePartitions(vc::vtrxProbe(channel).rxFilter().partitions, expected));
  vc::releaseHandle(m);
}

TEST_F(vtrxTest, pttStartsTheRampsAndAModeHoldsTheRadioThroughItsTail) {
  auto mode = std::make_shared<recordingMode>(vc::globalSyncTask());
  mode->txBlockMode = false;
  // Differs from the default of 512, so a tail count of 900 can only have come from this mode.
  mode->txTailSamples = 900;
  void* m = vc::newHandle(mode);
  radio->canTransmit.clientSet(true);
  vtrx_setModulation(h, m);
  vtrx_setptt(h, true);
  settle();
  // No samples pass through the channel in this test, so the ramp and later the tail are seen at
  // their full starting lengths of 512 and 900.
  EXPECT_EQ(onChannel([&] { return vc::vtrxProbe(channel).rampCount(); }), 512);
  EXPECT_TRUE(onChannel([&] { return vc::vtrxProbe(channel).transmitting(); }));
  EXPECT_FALSE(mode->txTailActive);
  radio->onExecutor([&] { EXPECT_TRUE(radio->ptt.get()); });
  vtrx_setptt(h, false);
  settle();
  EXPECT_EQ(onChannel([&] { return vc::vtrxProbe(channel).tailCount(); }), 900);
  EXPECT_TRUE(mode->txTailActive);
  // The transmit path hands the radio back when the tail has run out.
  radio->onExecutor([&] { EXPECT_TRUE(radio->ptt.get()); });
  // The mode hears of the release at once, although the radio is still held for the tail.
  EXPECT_EQ(mode->calls.back(), "ptt off");
  vc::releaseHandle(m);
}

TEST_F(vtrxTest, aModeKeysItsChannelOnlyOnTheChannelsExecutor) {
  auto mode = std::make_shared<recordingMode>(vc::globalSyncTask());
  void* m = vc::newHandle(mode);
  vtrx_setModulation(h, m);
  vtrx_bindptt(h, [](bool v) { note(v ? "ptt on" : "ptt off"); });
  settle();
  // Called from the test's thread; the change has to travel through the channel's queue before ptt
  // and the mode show it.
  mode->keyFromElsewhere(true);
  settle();
  EXPECT_TRUE(channel->ptt.get());
  // Here the engine makes the change and not the front end, so the bound callback is told, unlike
  // after a set through the C interface.
  EXPECT_EQ(drained(), std::vector<std::string>{"ptt on"});
  EXPECT_EQ(mode->calls.back(), "ptt on");
  vc::releaseHandle(m);
}

TEST_F(vtrxTest, delayAudioAndZoomHandlers) {
  vtrx_setDelayAudio(h, true);
  settle();
  EXPECT_EQ(onChannel([&] { return vc::vtrxProbe(channel).delayBuffer().count; }), 240000u);
  vtrx_setDelayAudio(h, false);
  // A planted value that is not zero, so that the 0 read after the zoom change proves the partly
  // filled spectrum was dropped.
  onChannel([&] { return vc::vtrxProbe(channel).specFill() = 7; });
  vtrx_setspecZoom(h, 2.0);
  settle();
  EXPECT_EQ(onChannel([&] { return vc::vtrxProbe(channel).delayBuffer().count; }), 0u);
  EXPECT_EQ(onChannel([&] { return vc::vtrxProbe(channel).specFill(); }), 0);
}

TEST(standAloneVtrx, aChannelWithoutRadioStoresSetsAndItsRadioMethodsDoNothing) {
  logPath();
  auto& provider = vc::test::keptAudio::make().provider;
  provider.enumerate();
  auto channel = std::make_shared<vtrx>(vc::globalSyncTask(), &provider);
  void* h = vc::newHandle(channel);
  auto mode = std::make_shared<recordingMode>(vc::globalSyncTask());
  void* m = vc::newHandle(mode);
  vtrx_setmuted(h, true);
  vtrx_setModulation(h, m);
  vtrx_setTxFilter(h, 100, 2900);
  vtrx_setRxFrequency(h, 7000000);
  // With no radio behind the channel, start and remove have nothing to act on, and calling remove
  // twice has to be as harmless as once.
  vtrx_start(h);
  vtrx_remove(h);
  vtrx_remove(h);
  std::promise<void> done;
  channel->queueSeqItem("test.settle", [&done] { done.set_value(); });
  done.get_future().wait();
  EXPECT_TRUE(channel->muted.get());
  // A channel without a radio has no receive agc, so code that uses it has to allow for null.
  EXPECT_FALSE(channel->rxagc.get());
  // The mode is still initialised and given its filters, but there is no frequency call, because
  // setting the receive frequency does nothing here.
  EXPECT_EQ(mode->calls, (std::vector<std::string>{"init owned", "rx -3000 3000", "tx -3000 6000", "tx 100 2900"}));
  EXPECT_EQ(vc::vtrxProbe(channel).rxFilter().partitionCount, 3);
  vc::releaseHandle(m);
  vc::releaseHandle(h);
}

// ---- Pass-through modes ----

std::vector<std::pair<std::vector<complexFloat>, int32_t>> clientBlocks;

TEST(passThroughModes, theClientModeNumbersEveryBlockAndHandsOverACopy) {
  logPath();
  auto mode = std::make_shared<vc::clientModDemod>(vc::globalSyncTask());
  void* m = vc::newHandle(mode);
  vc::buff<complexFloat> block(512);
  for (int i = 0; i < 512; ++i) block[i] = complexFloat(static_cast<float>(i), -static_cast<float>(i));
  // This call uses up sequence number 0, so the first block the client sees is number 1 and the
  // check below expects k + 1.
  mode->demodulate(block);  // unbound: counted, nothing sent
  // The callback owns the header it is given: it copies the samples out first and then deletes it.
  clientModDemod_bindrxChunk(m, [](void* header, int32_t sequence) {
    auto b = vc::buffFromHandle<complexFloat>(*static_cast<vc::arrayHandle*>(header));
    clientBlocks.emplace_back(std::vector<complexFloat>(b.begin(), b.end()), sequence);
    complexArray_delete(header);
  });
  for (int k = 0; k < 3; ++k) {
    auto audio = mode->demodulate(block);
    ASSERT_EQ(audio.count, 512u);
    // The audio is the real part of each sample, so sample i gives i and the negative imaginary
    // part has no effect.
    for (int i = 0; i < 512; ++i) ASSERT_EQ(audio[i], static_cast<float>(i));
  }
  // Overwritten before the queued callbacks are run. Had they been given a view of this block,
  // their first sample would read 99 and not 0.
  block[0] = complexFloat(99, 99);  // the client holds copies
  ASSERT_TRUE(eventually([] {
    vc::clientUpdates::process().run();
    return clientBlocks.size() == 3;
  }));
  for (int k = 0; k < 3; ++k) {
    EXPECT_EQ(clientBlocks[k].second, k + 1);
    EXPECT_EQ(clientBlocks[k].first[0], complexFloat(0, 0));
    EXPECT_EQ(clientBlocks[k].first[511], complexFloat(511, -511));
  }
  vc::releaseHandle(m);
}

// Kept for comparing addresses only. It is at namespace scope because the callback cannot capture.
complexFloat* proxySeen = nullptr;

TEST(passThroughModes, theProxyModeWorksOnTheEnginesOwnSamplesDuringTheCall) {
  logPath();
  vc::proxyModDemod mode(vc::globalSyncTask());
  vc::buff<complexFloat> mic(512, complexFloat(0.5f, 0.5f)), out(512, complexFloat(0, 0));
  mode.modulate(mic, out);  // unbound: the block stays as it was
  EXPECT_EQ(out[3], complexFloat(0, 0));
  // These callbacks run inside demodulate and modulate, so the results can be checked straight
  // after the call without running client updates.
  mode.rxChunk.bind([](void* header) {
    proxySeen = static_cast<complexFloat*>(static_cast<vc::arrayHandle*>(header)->data);
    complexArray_delete(header);
  });
  mode.getTxChunk.bind([](void* micHeader, void* outHeader) {
    auto in = vc::buffFromHandle<complexFloat>(*static_cast<vc::arrayHandle*>(micHeader));
    auto o = vc::buffFromHandle<complexFloat>(*static_cast<vc::arrayHandle*>(outHeader));
    // The write goes through the view into the caller's block: 0.5 doubled gives the 1 that is
    // read from out below.
    for (std::size_t i = 0; i < o.count; ++i) o[i] = in[i] * 2.0f;
    complexArray_delete(micHeader);
    // Deleting a header leaves the samples alone, as the test still reads out afterwards.
    complexArray_delete(outHeader);
  });
  auto audio = mode.demodulate(mic);
  EXPECT_EQ(proxySeen, mic.data);
  EXPECT_EQ(audio[7], 0.5f);
  mode.modulate(mic, out);
  EXPECT_EQ(out[3], complexFloat(1, 1));
}

TEST(passThroughModes, theBaseAndRawIqModesMakeNoAudioAndLeaveTheBlock) {
  logPath();
  auto raw = std::make_shared<vc::RawIQModDemod>(vc::globalSyncTask());
  vc::modDemod base(vc::globalSyncTask());
  EXPECT_FALSE(raw->txFiltered);
  EXPECT_TRUE(base.txFiltered && base.txBlockMode && !base.minPhaseRx);
  EXPECT_EQ(base.txTailSamples, 512);
  vc::buff<complexFloat> block(512, complexFloat(1, 1)), out(512, complexFloat(0.25f, 0));
  EXPECT_TRUE(raw->demodulate(block).empty());
  raw->modulate(block, out);
  // The transmit block keeps its previous content, here 0.25, so a caller must not count on this
  // mode to clear or fill it.
  EXPECT_EQ(out[0], complexFloat(0.25f, 0));
  EXPECT_EQ(raw->sampleRate(), 48000);
  // The base exports act on any mode.
  void* r = vc::newHandle(raw);
  modDemod_setrnnoise(r, true);
  // The set is carried out later on the mode's executor, so the test has to wait for it.
  ASSERT_TRUE(eventually([&] { return raw->rnnoise.get(); }));
  vc::releaseHandle(r);
}

}  // namespace
