// Radio, vtrx, agc and the base and pass-through modes driven through the built library as a
// front end drives them, including a table of bad input that must end in a log line or nothing.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <functional>
#include <limits>
#include <string>
#include <vector>

#include "files.h"
#include "frontend.h"

namespace {

using vc::test::Library;
using vc::test::Recorder;

using createFn = void*();
using releaseFn = void(void*);
using voidFn = void(void*);
using addFn = void(void*, int64_t, int32_t, int32_t);
using addedCb = void (*)(void*, int64_t, int32_t, int32_t);
using bindAddedFn = void(void*, addedCb);
using bindI64Fn = void(void*, void (*)(int64_t));
using bindFloatFn = void(void*, void (*)(float));
using bindObjFn = void(void*, void (*)(void*));
using bindIntFn = void(void*, void (*)(int32_t));
using setI64Fn = void(void*, int64_t);
using setI32Fn = void(void*, int32_t);
using setDoubleFn = void(void*, double);
using setFloatFn = void(void*, float);
using setBoolFn = void(void*, bool);
using setPtrFn = void(void*, void*);
using twoIntFn = void(void*, int32_t, int32_t);

// Opens the built library by symbol name and drives radios, channels, agcs and modes through their
// C exports, with no access to the classes behind them. Callbacks are plain function pointers, so
// what they report goes into these file-level recorders, which the fixture empties before each
// case. Calls queue on the target object's executor, and a case waits with settle() or pumpUntil()
// before it checks a recorder or the log. New channels come back solely through the added
// callback, which must be bound before addChannel() is used.
Recorder<void*> channels;
Recorder<int64_t> channelFrequencies, specFreqs, vfos;
Recorder<int32_t> echoes;
Recorder<float> volumes;
Recorder<void*> txagcs;

// The library is started once per process; each case reads the log from where it began and
// starts with empty recorders, so the cases pass alone and in one process.
const std::string& logPath() {
  // The static initialiser runs on the first call only, so later cases get the path without
  // starting the library again. A log left by an earlier run is removed first.
  static const std::string path = [] {
    auto p = vc::test::tempLogPath("radio");
    std::remove(p.c_str());
    Library().init(p, 1);
    return p;
  }();
  return path;
}

class radioFrontEnd : public ::testing::Test {
 public:
  void SetUp() override {
    log = logPath();
    // The cases share one log, so logText() starts at this offset and a count covers just the
    // lines of the current case.
    logStart = vc::test::readFile(log).size();
    for (auto* r : {&channels, &txagcs}) r->clear();
    for (auto* r : {&channelFrequencies, &specFreqs, &vfos}) r->clear();
    echoes.clear();
    volumes.clear();
  }
  template <class Fn>
  Fn* fn(const char* name) const {
    // The type is taken on trust from the caller: a symbol lookup cannot check it, so the aliases
    // above have to match the exports exactly.
    return lib.sym<Fn>(name);
  }
  // Ping queues behind every set and method queued before it on that object's executor.
  void settle(void* h) {
    static int token = 0;
    // The echo recorder keeps earlier tokens within a case, so the wait looks for this call's own
    // number and not for any echo at all.
    const int mine = ++token;
    fn<bindIntFn>("asyncObject_bindEcho")(h, [](int32_t v) { echoes.add(v); });
    fn<setI32Fn>("asyncObject_Ping")(h, mine);
    ASSERT_TRUE(lib.pumpUntil([&] {
      // Searches the whole list because the echo wanted need not be the first one recorded.
      for (int32_t v : echoes.items())
        if (v == mine) return true;
      return false;
    }));
  }
  void* addChannel(void* radio, int64_t frequency) {
    // The number of channels is taken before the call, and the new handle is the last one once
    // that number has grown by one. The caller owns the handle and releases it.
    const auto before = channels.size();
    fn<addFn>("Radio_addVtrx")(radio, frequency, 0, 0);
    EXPECT_TRUE(lib.pumpUntil([&] { return channels.size() == before + 1; }));
    return channels.items().back();
  }
  std::string logText() const { return vc::test::readFile(log).substr(logStart); }

  Library lib;
  std::string log;
  std::size_t logStart = 0;
};

void onAdded(void* h, int64_t f, int32_t, int32_t) {
  channels.add(h);
  channelFrequencies.add(f);
}

// Follows a channel from its creation to its transmit agc. The frequency given to addVtrx comes
// back through the added callback and again when specFreq is bound, and the agc handle delivered
// by one callback is then used for the next bind.
TEST_F(radioFrontEnd, aBareRadioMakesChannelsWhosePublishedValuesReachTheFrontEnd) {
  void* radio = fn<createFn>("Radio_create")();
  fn<bindAddedFn>("Radio_bindvtrxAdded")(radio, onAdded);
  void* channel = addChannel(radio, 7100000);
  EXPECT_EQ(channelFrequencies.items(), std::vector<int64_t>{7100000});

  fn<bindI64Fn>("vtrx_bindspecFreq")(channel, [](int64_t v) { specFreqs.add(v); });
  fn<bindI64Fn>("vtrx_bindvfo")(channel, [](int64_t v) { vfos.add(v); });
  fn<bindObjFn>("vtrx_bindtxagc")(channel, [](void* h) { txagcs.add(h); });
  // Both values existed before they were bound, so they arrive as replays; nothing was set in
  // between.
  ASSERT_TRUE(lib.pumpUntil([] { return specFreqs.size() == 1 && txagcs.size() == 1; }));
  EXPECT_EQ(specFreqs.items(), std::vector<int64_t>{7100000});
  fn<bindFloatFn>("agc_bindVolume")(txagcs.items()[0], [](float v) { volumes.add(v); });
  ASSERT_TRUE(lib.pumpUntil([] { return volumes.size() == 1; }));
  EXPECT_EQ(volumes.items(), std::vector<float>{0.0f});

  fn<setI64Fn>("vtrx_setvfo")(channel, 7150000);
  settle(channel);
  // Setting vfo moves specFreq from 7100000 to 7150000, and that follow-up change is the engine's
  // own, so it is reported. The vfo value came from the client and is not sent back.
  EXPECT_EQ(specFreqs.items(), (std::vector<int64_t>{7100000, 7150000}));
  EXPECT_EQ(vfos.size(), 0u);

  // A radio without hardware starts nothing and stops its channels.
  fn<voidFn>("Radio_start")(radio);
  fn<voidFn>("Radio_stop")(radio);
  // Radio and channel are waited for separately, since a ping orders only the work on the executor
  // of the object it is sent to.
  settle(radio);
  fn<voidFn>("vtrx_start")(channel);
  settle(channel);

  // A handle received through a callback is released just like one from a create export.
  fn<releaseFn>("agc_release")(txagcs.items()[0]);
  fn<releaseFn>("vtrx_release")(channel);
  fn<releaseFn>("Radio_release")(radio);
}

TEST_F(radioFrontEnd, everyModeClassIsMadeAndItsBaseMembersSet) {
  // The setters below are exports of the base class, and each of these classes must be accepted by
  // them. The create and release names are put together from the class name.
  for (const char* cls : {"modDemod", "RawIQModDemod", "clientModDemod", "proxyModDemod"}) {
    void* m = fn<createFn>((std::string(cls) + "_create").c_str())();
    ASSERT_NE(m, nullptr) << cls;
    fn<setBoolFn>("modDemod_setrnnoise")(m, true);
    fn<setDoubleFn>("modDemod_setrnnoiseSquelch")(m, 50.0);
    fn<setI32Fn>("modDemod_setrxFreq")(m, 1500);
    // An answered ping shows that the object still works through its queue after the three sets.
    settle(m);
    fn<releaseFn>((std::string(cls) + "_release").c_str())(m);
  }
  void* a = fn<createFn>("agc_create")();
  fn<bindFloatFn>("agc_bindAttack")(a, [](float v) { volumes.add(v); });
  fn<setFloatFn>("agc_setAttack")(a, 0.5f);
  settle(a);
  EXPECT_EQ(volumes.size(), 0u);  // defaults and client sets are never published
  fn<releaseFn>("agc_release")(a);
}

// One row of the table. The fixture is passed in so that a row can look up exports without
// capturing anything.
struct badInput {
  const char* name;
  std::function<void(radioFrontEnd&)> call;
};

// Handles shared by the rows: a bare radio with one channel, a stand-alone channel, an agc and a mode.
struct world {
  void *radio, *channel, *loose, *gain, *mode, *released;
};
// At file level so that the row lambdas reach the handles without captures.
world w;

// Runs groups of bad calls against one shared set of objects and then checks that the radio and
// its channel still do their work. The log counts at the end cover all rows together, so a call
// added to a row can change them.
TEST_F(radioFrontEnd, badInputGivesALogLineOrNothing) {
  w.radio = fn<createFn>("Radio_create")();
  fn<bindAddedFn>("Radio_bindvtrxAdded")(w.radio, onAdded);
  w.channel = addChannel(w.radio, 7100000);
  w.loose = fn<createFn>("vtrx_create")();
  w.gain = fn<createFn>("agc_create")();
  w.mode = fn<createFn>("clientModDemod_create")();
  w.released = fn<createFn>("vtrx_create")();
  // The pointer value is kept on purpose, to serve below as a handle that no longer names an
  // object.
  fn<releaseFn>("vtrx_release")(w.released);
  constexpr int64_t big = std::numeric_limits<int64_t>::max();
  constexpr int64_t small = std::numeric_limits<int64_t>::min();

  auto& t = *this;
  // The order of the rows matters: the last one releases w.mode, which earlier rows still pass as
  // a live handle.
  const std::vector<badInput> rows = {
      {"null handles", [](radioFrontEnd& f) {
         f.fn<voidFn>("Radio_start")(nullptr);
         f.fn<addFn>("Radio_addVtrx")(nullptr, 1, 0, 0);
         f.fn<setPtrFn>("Radio_removeVtrx")(nullptr, nullptr);
         f.fn<bindAddedFn>("Radio_bindvtrxAdded")(nullptr, onAdded);
         f.fn<setI64Fn>("vtrx_setvfo")(nullptr, 1);
         f.fn<voidFn>("vtrx_remove")(nullptr);
         f.fn<setPtrFn>("vtrx_setModulation")(nullptr, w.mode);
         // Here the channel is live and the argument is null, the reverse of the call before it.
         f.fn<setPtrFn>("vtrx_setModulation")(w.channel, nullptr);
         f.fn<setPtrFn>("vtrx_setrxagc")(w.channel, nullptr);
         f.fn<setFloatFn>("agc_setAttack")(nullptr, 1);
         f.fn<setBoolFn>("modDemod_setrnnoise")(nullptr, true);
         f.fn<bindObjFn>("proxyModDemod_bindrxChunk")(nullptr, nullptr);
         f.fn<releaseFn>("vtrx_release")(nullptr);
       }},
      {"released handles", [](radioFrontEnd& f) {
         f.fn<setI64Fn>("vtrx_setvfo")(w.released, 1);
         f.fn<voidFn>("vtrx_start")(w.released);
         f.fn<voidFn>("vtrx_remove")(w.released);
         // The target is valid and the mode is not, so it is the argument that has to be turned
         // down. The same handle is also a channel, not a mode.
         f.fn<setPtrFn>("vtrx_setModulation")(w.channel, w.released);
         f.fn<releaseFn>("vtrx_release")(w.released);
       }},
      {"wrong-class handles", [](radioFrontEnd& f) {
         // The handles in this row are live but belong to another class than the export expects,
         // such as an agc passed as a radio.
         f.fn<voidFn>("Radio_start")(w.gain);
         f.fn<addFn>("Radio_addVtrx")(w.channel, 1, 0, 0);
         f.fn<setI64Fn>("vtrx_setvfo")(w.radio, 1);
         f.fn<setPtrFn>("vtrx_setModulation")(w.channel, w.gain);
         f.fn<setPtrFn>("vtrx_setrxagc")(w.channel, w.mode);
         f.fn<setPtrFn>("vtrx_settxagc")(w.channel, w.radio);
         f.fn<setFloatFn>("agc_setVolume")(w.mode, 3);
       }},
      {"indices that name no receiver", [](radioFrontEnd& f) {
         // Differs from a working addChannel() call only in its frequency of -1. This call and the
         // next two account for the three "no receiver" lines counted at the end.
         f.fn<addFn>("Radio_addVtrx")(w.radio, -1, 0, 0);
         f.fn<addFn>("Radio_addVtrx")(w.radio, -1, -5, 0);
         f.fn<addFn>("Radio_addVtrx")(w.radio, -1, 1 << 30, 0);
         f.fn<setI32Fn>("vtrx_setADCs")(w.channel, -1);
         f.fn<setI32Fn>("vtrx_setADCs")(w.channel, 255);
         f.fn<setI32Fn>("vtrx_setaudioOutput")(w.channel, -7);
         f.fn<setI32Fn>("vtrx_setaudioInput")(w.channel, 1 << 30);
       }},
      {"not-a-number, infinite and extreme values", [=](radioFrontEnd& f) {
         // Three values are set here, and the end of the case expects two log lines that name the
         // property.
         f.fn<setDoubleFn>("Radio_setValidBandwidthRatio")(w.radio, NAN);
         f.fn<setDoubleFn>("Radio_setValidBandwidthRatio")(w.radio, -INFINITY);
         f.fn<setDoubleFn>("Radio_setValidBandwidthRatio")(w.radio, 1e300);
         f.fn<setI64Fn>("Radio_setTransceiverOffset")(w.radio, small);
         f.fn<setI64Fn>("vtrx_setvfo")(w.channel, big);
         // With vfo already at the largest 64-bit value, a plain sum of the two would not fit in
         // 64 bits.
         f.fn<setI64Fn>("vtrx_setspecOffset")(w.channel, big);
         f.fn<setI64Fn>("vtrx_setvfo")(w.channel, small);
         f.fn<setDoubleFn>("vtrx_setspecZoom")(w.channel, NAN);
         f.fn<setDoubleFn>("vtrx_setADC1Gain")(w.channel, INFINITY);
         f.fn<setFloatFn>("agc_setHang")(w.gain, NAN);
         // The lower edge lies above the upper one. In the next call the distance between the
         // edges is too large for 32 bits.
         f.fn<twoIntFn>("vtrx_setRxFilter")(w.channel, 3000, -3000);
         f.fn<twoIntFn>("vtrx_setTxFilter")(w.channel, std::numeric_limits<int32_t>::min(), std::numeric_limits<int32_t>::max());
         f.fn<setI64Fn>("vtrx_setRxFrequency")(w.channel, small);
       }},
      {"calls in the wrong order", [](radioFrontEnd& f) {
         // This channel was created on its own and has not been added to a radio, so the calls
         // reach it without one.
         f.fn<setPtrFn>("vtrx_setModulation")(w.loose, w.mode);
         f.fn<twoIntFn>("vtrx_setRxFilter")(w.loose, 300, 2700);
         f.fn<setBoolFn>("vtrx_setptt")(w.loose, true);
         f.fn<voidFn>("vtrx_remove")(w.loose);
         f.fn<voidFn>("vtrx_remove")(w.loose);
         f.fn<voidFn>("Radio_stop")(w.radio);
         f.fn<voidFn>("Radio_start")(w.radio);
         f.fn<voidFn>("Radio_start")(w.radio);
         // An address that no create export returned.
         f.fn<setPtrFn>("Radio_removeVtrx")(w.radio, reinterpret_cast<void*>(0x1234));
         f.fn<setPtrFn>("Radio_removeVtrx")(w.radio, w.channel);  // a handle, not a channel: nothing
         f.fn<setPtrFn>("vtrx_setModulation")(w.channel, w.mode);
         f.fn<releaseFn>("clientModDemod_release")(w.mode);  // the channel keeps its mode
         f.fn<setBoolFn>("vtrx_setModClosing")(w.channel, true);
         // Sent after the channel has been told that its mode is closing.
         f.fn<twoIntFn>("vtrx_setRxFilter")(w.channel, 100, 200);
       }},
  };
  for (const auto& row : rows) {
    SCOPED_TRACE(row.name);
    row.call(t);
    // Waiting on all four objects after each row keeps its effects under its own trace name and
    // shows that their queues still answer. The mode is left out because the last row releases it.
    settle(w.radio);
    settle(w.channel);
    settle(w.loose);
    settle(w.gain);
  }

  // Only the channel made at the start was announced, and both radio and channel still work.
  EXPECT_EQ(channels.size(), 1u);
  fn<bindObjFn>("vtrx_bindtxagc")(w.channel, [](void* h) { txagcs.add(h); });
  ASSERT_TRUE(lib.pumpUntil([] { return txagcs.size() == 1; }));
  fn<bindFloatFn>("agc_bindVolume")(txagcs.items()[0], [](float v) { volumes.add(v); });
  ASSERT_TRUE(lib.pumpUntil([] { return volumes.size() == 1; }));
  EXPECT_EQ(volumes.items(), std::vector<float>{0.0f});  // still the channel's own transmit agc
  // A second channel on the same radio proves that adding still works, and its handle is released
  // in the loop below with the first.
  addChannel(w.radio, 3600000);
  // Read after the last wait, so that the lines written by queued work are included.
  const std::string text = logText();
  EXPECT_EQ(vc::test::countOf(text, "Radio.addVtrx no receiver"), 3u);
  EXPECT_EQ(vc::test::countOf(text, "ValidBandwidthRatio"), 2u);
  EXPECT_NE(text.find("Invalid audio stream id"), std::string::npos);

  fn<releaseFn>("agc_release")(txagcs.items()[0]);
  for (void* c : channels.items()) fn<releaseFn>("vtrx_release")(c);
  fn<releaseFn>("vtrx_release")(w.loose);
  fn<releaseFn>("agc_release")(w.gain);
  fn<releaseFn>("Radio_release")(w.radio);
}

}  // namespace
