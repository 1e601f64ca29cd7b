// SDRPlayRadio through the C interface, as a front end drives it, against the stand-in SDRplay
// API library: the radio loads it as the installed library, and the test reaches the same
// instance through its control entry point to read the recorded calls and to stream packets and
// raise events from the stand-in's own threads. The cases pass alone and all in one process.
#include <dlfcn.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <complex>
#include <optional>
#include <cstdlib>
#include <functional>
#include <map>
#include <mutex>
#include <string>
#include <utility>
#include <vector>

#include "discoveryHarness.h"
#include "frontend.h"
#include "sdrplayFakeControl.h"

namespace {

namespace sp = vc::sdrplay;
using vc::test::contains;
using vc::test::fakeSdrplayCall;
using vc::test::fakeSdrplayParams;
using vc::test::Recorder;

// The latest value of each bound property, by name, and every value in order.
Recorder<std::pair<std::string, double>> published;
// Handles received by the collection and channel callbacks. Those callbacks have no context
// argument, so the recorders live at namespace level, and SetUp empties these three because cases
// may share a process.
Recorder<void*> antennaItems;
Recorder<void*> rateItems;
Recorder<void*> channels;
Recorder<int32_t> itemValues;
Recorder<int32_t> deletions;
Recorder<std::string> itemLabels;

// One chunk from a channel, with its samples copied out of the library's array and the centre and
// rate that came with it.
struct iqBlock {
  std::vector<std::complex<float>> samples;
  double centre;
  int32_t rate;
};
Recorder<iqBlock> iqBlocks;

// M gives both the exported function and the recorded name: VC_BIND(radio, adcPeak, double) calls
// SDRPlayRadio_bindadcPeak and records values under "adcPeak". Values are widened to double so
// that integers and flags fit the same recorder, with true stored as 1. The macro expects a
// variable named lib in scope.
#define VC_BIND(h, M, T)                                                                     \
  lib.sym<void(void*, void (*)(T))>("SDRPlayRadio_bind" #M)(h, [](T v) {                    \
    published.add({#M, static_cast<double>(v)});                                             \
  })

// The environment is set and the library started once per process, before any of its threads
// run; the root object's data folder gives every radio after the first a private copy of the
// stand-in, found again by loadedFakeSdrplay. Each case configures its own instance.
struct processLibrary {
  // Every environment change has to come before lib.init, which starts the library. The device
  // list puts OTHER ahead of SN1, so a radio that took the first entry without comparing serials
  // would be noticed.
  processLibrary() {
    ::unsetenv("JACK_DEFAULT_SERVER");
    ::setenv("JACK_NO_START_SERVER", "1", 1);
    ::unsetenv("VESTA_FAKE_SDRPLAY_FAIL");
    ::unsetenv("VESTA_FAKE_SDRPLAY_LOG");
    ::setenv("VESTA_FAKE_SDRPLAY_DEVICES", "OTHER:1,SN1:255", 1);
    ::setenv("VESTACORE_SDRPLAY_API", VESTA_FAKE_SDRPLAY, 1);
    log = vc::test::tempLogPath("sdrplayRadio");
    std::remove(log.c_str());
    lib.init(log, 1);
    root = lib.sym<void*()>("Wireless_create")();
    lib.sym<void(void*, const char*)>("Wireless_Init")(root, data.path().c_str());
    vc::test::settle(lib, root);
  }
  vc::test::Library lib;
  vc::test::tempFolder data;
  std::string log;
  void* root = nullptr;
};

processLibrary& process() {
  static auto* p = new processLibrary;  // lives until the process ends, as the library does
  return *p;
}

class sdrplayRadio : public ::testing::Test {
 protected:
  void SetUp() override {
    for (auto* r : {&antennaItems, &rateItems, &channels}) r->clear();
    published.clear();
    iqBlocks.clear();
    deletions.clear();
    log = process().log;
    // The cases of a process share one log file. logText reads from this offset on, so a message
    // from an earlier case cannot satisfy a later one.
    logStart = vc::test::libraryLog(log).size();
    radio = lib.sym<void*()>("SDRPlayRadio_create")();
    // The lookup returns the newest loaded copy, so it must follow the creation of this radio
    // directly, before another one is made.
    fake = vc::test::loadedFakeSdrplay(VESTA_FAKE_SDRPLAY, process().data.path());
    ASSERT_NE(fake, nullptr) << "the radio did not load the stand-in";
    fake->setting("VESTA_FAKE_SDRPLAY_DEVICES", "OTHER:1,SN1:255");
    watchChannels();
  }
  // The stop of a channel, queued by the radio's stop, logs; the process must not end while it
  // runs, since the logger goes with the process's statics. A channel is destroyed only after the
  // last task that holds it, so its Deleted notice says its queued work is done.
  void TearDown() override {
    // Null means that the case released the radio itself and has already waited for its end.
    if (!radio) return;
    stop();
    deletions.clear();
    const auto bindDeleted = lib.sym<void(void*, void (*)(int32_t))>("asyncObject_bindDeleted");
    const auto onDeleted = [](int32_t v) { deletions.add(v); };
    // The handles are copied once, so that the loop and the count in the final wait use the same
    // list. With one channel the wait expects two notices, one for the channel and one for the
    // radio.
    const auto handles = channels.items();
    for (void* channel : handles) {
      bindDeleted(channel, onDeleted);
      lib.sym<void(void*)>("vtrx_release")(channel);
    }
    bindDeleted(radio, onDeleted);
    lib.sym<void(void*)>("SDRPlayRadio_release")(radio);
    ASSERT_TRUE(lib.pumpUntil([&] { return deletions.size() == handles.size() + 1; }));
  }

  // The exported name is put together from the member, so setText("Model", v) calls
  // SDRPlayRadio_setModel. A misspelt member therefore shows at run time, not when compiling. The
  // setters do not wait; a case calls barrier() before it reads their effect.
  void setText(const char* member, const std::string& v) {
    lib.sym<void(void*, const char*)>((std::string("SDRPlayRadio_set") + member).c_str())(radio, v.c_str());
  }
  void setInt(const char* member, int32_t v) {
    lib.sym<void(void*, int32_t)>((std::string("SDRPlayRadio_set") + member).c_str())(radio, v);
  }
  void setBool(const char* member, bool v) {
    lib.sym<void(void*, bool)>((std::string("SDRPlayRadio_set") + member).c_str())(radio, v);
  }
  void setDouble(const char* member, double v) {
    lib.sym<void(void*, double)>((std::string("SDRPlayRadio_set") + member).c_str())(radio, v);
  }
  // The sample rate, like start and stop, is exported under the Radio prefix, so setInt cannot
  // reach it.
  void setRate(int32_t rate) { lib.sym<void(void*, int32_t)>("Radio_setSampleRate")(radio, rate); }
  // A failed assertion here marks the test as failed but returns from this helper alone; the
  // calling case goes on.
  void barrier() { ASSERT_TRUE(lib.echoBarrier(radio)); }
  void start() {
    lib.sym<void(void*)>("Radio_start")(radio);
    barrier();
  }
  void stop() {
    lib.sym<void(void*)>("Radio_stop")(radio);
    barrier();
  }
  // Opens the device SN1 as the given model at the given rate; the calls recorded are those of
  // this start. Returns once the start's tuning, which runs on the radio's tune executor, has
  // sent the first frequency: what the test records after that is its own doing.
  void open(const std::string& model, int32_t hardwareVersion, int32_t rate = 768000) {
    fake->setting("VESTA_FAKE_SDRPLAY_DEVICES", ("OTHER:1,SN1:" + std::to_string(hardwareVersion)).c_str());
    setText("SerialNo", "SN1");
    setText("Model", model);
    setRate(rate);
    // The reset sits between the setters and the start. The wait below then cannot be met by a
    // frequency update left over from an earlier start.
    fake->reset();
    start();
    ASSERT_TRUE(lib.pumpUntil([&] {
      for (auto& u : updates())
        if (u.reason == sp::updateRfFrequency) return true;
      return false;
    }));
  }

  std::vector<fakeSdrplayCall> calls() const {
    std::vector<fakeSdrplayCall> c;
    fake->calls(&c);
    return c;
  }
  std::vector<fakeSdrplayCall> updates() const {
    std::vector<fakeSdrplayCall> u;
    for (auto& c : calls())
      if (c.entry == "Update") u.push_back(c);
    return u;
  }
  // The device calls of a start or stop, without updates.
  std::vector<std::string> deviceCalls() const {
    std::vector<std::string> names;
    for (auto& c : calls())
      if (c.entry != "Update") names.push_back(c.entry);
    return names;
  }
  // Reads the records as they are now, whereas the params of a recorded call are those found at
  // that call. It fails the case when no device has been selected yet.
  fakeSdrplayParams params() const {
    fakeSdrplayParams p{};
    EXPECT_TRUE(fake->params(&p));
    return p;
  }
  std::map<std::string, double> latest() const {
    std::map<std::string, double> m;
    // Values are walked in order of arrival, so the last one of each name stays in the map.
    for (auto& [name, v] : published.items()) m[name] = v;
    return m;
  }
  std::vector<std::pair<int32_t, std::string>> itemsOf(const std::vector<void*>& handles) const {
    std::vector<std::pair<int32_t, std::string>> out;
    for (void* h : handles) {
      // The two recorders cannot tell which item a value came from, so one item is bound and
      // waited for before the next. The wait relies on a bind handing over the current value at
      // once.
      itemValues.clear();
      itemLabels.clear();
      lib.sym<void(void*, void (*)(int32_t))>("ValueLabelItem_bindValue")(h, [](int32_t v) { itemValues.add(v); });
      lib.sym<void(void*, void (*)(const char*))>("ValueLabelItem_bindLabel")(h, [](const char* v) { itemLabels.add(v); });
      EXPECT_TRUE(lib.pumpUntil([] { return itemValues.size() == 1 && itemLabels.size() == 1; }));
      out.emplace_back(itemValues.items().at(0), itemLabels.items().at(0));
    }
    return out;
  }
  std::string logText() const { return vc::test::libraryLog(log).substr(logStart); }

  // Binds vtrxAdded, so that the channel the start makes is recorded.
  void watchChannels() {
    lib.sym<void(void*, void (*)(void*, int64_t, int32_t, int32_t))>("Radio_bindvtrxAdded")(
        radio, [](void* h, int64_t, int32_t, int32_t) { channels.add(h); });
  }
  // The channel hands every chunk it is given to newIQ.
  void sendIQ(void* channel) {
    // The accessors are looked up before the callback is bound, because the callback can reach
    // them only through these static members.
    complexData = lib.sym<void*(void*)>("complexArray_data");
    complexSize = lib.sym<int32_t(void*)>("complexArray_size");
    complexDelete = lib.sym<void(void*)>("complexArray_delete");
    lib.sym<void(void*, void (*)(void*, double, int32_t))>("vtrx_bindnewIQ")(channel, [](void* header, double centre, int32_t rate) {
      // The samples live in the array behind the header, so they are copied out before the header
      // is deleted.
      const auto* data = static_cast<std::complex<float>*>(complexData(header));
      iqBlocks.add({std::vector<std::complex<float>>(data, data + complexSize(header)), centre, rate});
      complexDelete(header);
    });
    lib.sym<void(void*, bool)>("vtrx_setSendIQ")(channel, true);
    // Started last, with the callback bound and sending switched on, so that the first chunk is
    // not missed.
    lib.sym<void(void*)>("vtrx_start")(channel);
    ASSERT_TRUE(lib.echoBarrier(channel));
  }
  // One packet on tuner t (0 = A) from the stand-in's stream thread.
  void packet(int32_t t, const std::vector<int16_t>& i, const std::vector<int16_t>& q, int32_t rfChanged = 0) {
    // The count is taken from i, so q needs at least as many samples. stream returns after the
    // radio's callback has returned, so the vectors may be temporaries and packets sent in a loop
    // keep their order.
    ASSERT_TRUE(fake->stream(t, i.data(), q.data(), static_cast<uint32_t>(i.size()), rfChanged));
  }
  void event(int32_t number, int32_t tuner, sp::eventParams p = {}) { ASSERT_TRUE(fake->event(number, tuner, &p)); }

  static inline void* (*complexData)(void*) = nullptr;
  static inline int32_t (*complexSize)(void*) = nullptr;
  static inline void (*complexDelete)(void*) = nullptr;

  std::string log;
  std::size_t logStart = 0;
  // Initialising this member calls process(), so the first fixture object starts the library
  // before its SetUp runs.
  const vc::test::Library& lib = process().lib;
  void* radio = nullptr;
  const vc::test::fakeSdrplayControl* fake = nullptr;
};


using collectionCb = void (*)(uint64_t, uint64_t, void*);

TEST_F(sdrplayRadio, aNewRadioOffersSixRatesNoAntennasAndNoPublishedValues) {
  lib.sym<void(void*, collectionCb)>("SDRPlayRadio_bindSampleRates")(radio, [](uint64_t type, uint64_t, void* h) {
    if (type == 3) rateItems.add(h);
  });
  // Unlike the callback for the rates, this one records notifications of every type, so the empty
  // list checked below means that none came at all.
  lib.sym<void(void*, collectionCb)>("SDRPlayRadio_bindAntennas")(radio, [](uint64_t, uint64_t, void* h) {
    antennaItems.add(h);
  });
  VC_BIND(radio, maxRxRFGain, int32_t);
  VC_BIND(radio, maxRxIFGain, int32_t);
  VC_BIND(radio, adcPeak, double);
  VC_BIND(radio, HasClockOut, bool);
  barrier();
  EXPECT_EQ(itemsOf(rateItems.items()),
            (std::vector<std::pair<int32_t, std::string>>{{768000, "768k"}, {1536000, "1536k"}, {6144000, "6144k"},
                                                          {8000000, "8000k"}, {10000000, "10M"}, {2000000, "2000k"}}));
  EXPECT_TRUE(antennaItems.items().empty());
  // Before a model is set, binding the four properties hands over no value.
  EXPECT_TRUE(published.items().empty());
}

TEST_F(sdrplayRadio, eachModelPublishesItsGainRangesAndAppendsItsAntennas) {
  struct modelCase {
    const char* model;
    int32_t maxRf;
    std::vector<std::pair<int32_t, std::string>> antennas;
  };
  // RSPduo last: it alone publishes the tuner-B range and the clock output.
  const modelCase cases[] = {
      {"RSP1", 3, {{0, "RX"}}},
      {"RSP1A", 9, {{0, "RX"}}},
      {"RSP2", 8, {{0, "A"}, {1, "B"}, {2, "Hi-Z"}}},
      {"RSPdx", 27, {{0, "A"}, {1, "B"}, {2, "C"}}},
      {"RSPduo", 9, {{0, "50 ohm"}, {1, "Hi-Z"}}},
  };
  lib.sym<void(void*, collectionCb)>("SDRPlayRadio_bindAntennas")(radio, [](uint64_t type, uint64_t, void* h) {
    if (type == 3) antennaItems.add(h);
  });
  for (const auto& c : cases) {
    // A model appends its antennas to those already there, so the collection is emptied between
    // the cases.
    lib.sym<void(void*)>("SDRPlayRadio_resetAntennas")(radio);
    setText("Model", c.model);
    barrier();
    // A later bind hands over what the engine published.
    published.clear();
    VC_BIND(radio, maxRxRFGain, int32_t);
    VC_BIND(radio, minRxRFGain, int32_t);
    VC_BIND(radio, maxRxIFGain, int32_t);
    VC_BIND(radio, minRxIFGain, int32_t);
    VC_BIND(radio, maxRxRFGain2, int32_t);
    VC_BIND(radio, HasClockOut, bool);
    barrier();
    const bool duo = std::string(c.model) == "RSPduo";
    std::map<std::string, double> expected{
        {"maxRxRFGain", c.maxRf}, {"minRxRFGain", 0}, {"maxRxIFGain", 59}, {"minRxIFGain", 20}};
    if (duo) {
      expected["maxRxRFGain2"] = 9;
      expected["HasClockOut"] = 1;
    }
    // Whole maps are compared, so a tuner-B range or clock output published by one of the other
    // models would fail here as well.
    EXPECT_EQ(latest(), expected) << c.model;
    EXPECT_EQ(itemsOf(antennaItems.items()), c.antennas) << c.model;
    antennaItems.clear();
  }
}

TEST_F(sdrplayRadio, anotherModelAppendsItsAntennasBehindTheOldOnesAndAnUnknownOneAddsNone) {
  lib.sym<void(void*, collectionCb)>("SDRPlayRadio_bindAntennas")(radio, [](uint64_t, uint64_t, void* h) {
    antennaItems.add(h);
  });
  for (const char* model : {"RSP2", "RSPdx", "RSP9"}) setText("Model", model);
  barrier();
  std::vector<std::string> labels;
  for (auto& item : itemsOf(antennaItems.items())) labels.push_back(item.second);
  // RSP2 contributes the first three labels and RSPdx the last three; the unknown RSP9 leaves the
  // list as it was.
  EXPECT_EQ(labels, (std::vector<std::string>{"A", "B", "Hi-Z", "A", "B", "C"}));
}

// Compared with one recorded Update call. In the tables here a change is named either by a bit in
// reason or, for the RSPdx, by a bit in extension with reason 0.
struct expectedUpdate {
  int32_t tuner;
  int32_t reason;
  int32_t extension;
};

TEST_F(sdrplayRadio, eachOptionIsWrittenAndSentOnTheModelsThatHaveIt) {
  using field = std::function<int32_t(const fakeSdrplayParams&)>;
  struct optionCase {
    const char* model;
    int32_t hardwareVersion;
    const char* member;
    // Empty where the model does not have the option. Then no update may be sent, and the function
    // in written is not called.
    std::optional<expectedUpdate> update;
    field written;
  };
  const optionCase cases[] = {
      {"RSP2", 2, "BiasT", expectedUpdate{1, 0x80, 0}, [](auto& p) { return p.a.rsp2.biasTEnable; }},
      {"RSPduo", 3, "BiasT", expectedUpdate{2, 0x8000000, 0}, [](auto& p) { return p.a.rspDuo.biasTEnable; }},
      {"RSP1A", 255, "BiasT", expectedUpdate{1, 0x10, 0}, [](auto& p) { return p.a.rsp1a.biasTEnable; }},
      {"RSPdx", 4, "BiasT", expectedUpdate{1, 0, 0x2}, [](auto& p) { return p.device.rspDx.biasTEnable; }},
      {"RSP1", 1, "BiasT", std::nullopt, nullptr},
      {"RSP2", 2, "RFNotch", expectedUpdate{1, 0x400, 0}, [](auto& p) { return p.a.rsp2.rfNotchEnable; }},
      {"RSPduo", 3, "RFNotch", expectedUpdate{1, 0x40000000, 0}, [](auto& p) { return p.a.rspDuo.rfNotchEnable; }},
      {"RSP1A", 255, "RFNotch", expectedUpdate{1, 0x20, 0}, [](auto& p) { return p.device.rsp1a.rfNotchEnable; }},
      {"RSPdx", 4, "RFNotch", expectedUpdate{1, 0, 0x8}, [](auto& p) { return p.device.rspDx.rfNotchEnable; }},
      {"RSP1", 1, "RFNotch", std::nullopt, nullptr},
      {"RSPduo", 3, "DABNotch", expectedUpdate{1, static_cast<int32_t>(0x80000000u), 0},
       [](auto& p) { return p.a.rspDuo.rfDabNotchEnable; }},
      {"RSP1A", 255, "DABNotch", expectedUpdate{1, 0x40, 0}, [](auto& p) { return p.device.rsp1a.rfDabNotchEnable; }},
      {"RSPdx", 4, "DABNotch", expectedUpdate{1, 0, 0x10}, [](auto& p) { return p.device.rspDx.rfDabNotchEnable; }},
      {"RSP2", 2, "DABNotch", std::nullopt, nullptr},
      {"RSPduo", 3, "ClockOut", expectedUpdate{1, 0x1000, 0}, [](auto& p) { return p.device.rspDuo.extRefOutputEnable; }},
      {"RSP1A", 255, "ClockOut", std::nullopt, nullptr},
  };
  for (const auto& c : cases) {
    const std::string name = std::string(c.model) + " " + c.member;
    // Each row begins with the radio stopped and the option off, so that switching it on later is
    // a real change; setting a value again runs no handler.
    stop();
    setBool(c.member, false);
    open(c.model, c.hardwareVersion);
    fake->reset();
    setBool(c.member, true);
    barrier();
    const auto sent = updates();
    if (!c.update) {
      EXPECT_TRUE(sent.empty()) << name;
      continue;
    }
    ASSERT_EQ(sent.size(), 1u) << name;
    EXPECT_EQ(sent[0].tuner, c.update->tuner) << name;
    EXPECT_EQ(sent[0].reason, c.update->reason) << name;
    EXPECT_EQ(sent[0].extension, c.update->extension) << name;
    // These are the records as the Update call found them, so the check also proves that the field
    // was written before the update was sent.
    EXPECT_EQ(c.written(sent[0].params), 1) << name;
  }
}

TEST_F(sdrplayRadio, antennaChoicesFollowEachModelsPorts) {
  using field = std::function<int32_t(const fakeSdrplayParams&)>;
  struct step {
    int32_t antenna;
    // May be empty: the antenna is then not one the model offers, and the field has to keep its
    // value.
    std::vector<expectedUpdate> sent;
    field written;
    int32_t value;
  };
  struct antennaCase {
    const char* model;
    int32_t hardwareVersion;
    std::vector<step> steps;
  };
  const field rsp2Port = [](auto& p) { return p.a.rsp2.amPortSel; };
  const field rsp2Antenna = [](auto& p) { return p.a.rsp2.antennaSel; };
  const field duoPort = [](auto& p) { return p.a.rspDuo.tuner1AmPortSel; };
  const field dxAntenna = [](auto& p) { return p.device.rspDx.antennaSel; };
  // The steps of a model build on each other. On the RSPduo the unknown antenna 2 sends nothing
  // and the port stays 1, while on the RSPdx the unknown 5 sends an update that still carries the
  // previous selection, 2.
  const antennaCase cases[] = {
      {"RSP2", 2,
       {{2, {{1, 0x100, 0}}, rsp2Port, 1},
        // Leaving Hi-Z clears the port alone; the antenna selection stays.
        {0, {{1, 0x100, 0}}, rsp2Port, 0},
        {1, {{1, 0x200, 0}}, rsp2Antenna, 6},
        {0, {{1, 0x200, 0}}, rsp2Antenna, 5}}},
      {"RSPduo", 3, {{1, {{1, 0x10000000, 0}}, duoPort, 1}, {2, {}, duoPort, 1}, {0, {{1, 0x10000000, 0}}, duoPort, 0}}},
      {"RSPdx", 4, {{2, {{1, 0, 0x4}}, dxAntenna, 2}, {5, {{1, 0, 0x4}}, dxAntenna, 2}, {1, {{1, 0, 0x4}}, dxAntenna, 1}}},
  };
  for (const auto& c : cases) {
    stop();
    // Starting from antenna 0 makes the first step of every model a change, whatever the previous
    // model ended on.
    setInt("Antenna", 0);
    open(c.model, c.hardwareVersion);
    for (const auto& s : c.steps) {
      const std::string name = std::string(c.model) + " " + std::to_string(s.antenna);
      fake->reset();
      setInt("Antenna", s.antenna);
      barrier();
      const auto sent = updates();
      ASSERT_EQ(sent.size(), s.sent.size()) << name;
      for (std::size_t k = 0; k < sent.size(); ++k) {
        EXPECT_EQ(sent[k].tuner, s.sent[k].tuner) << name;
        EXPECT_EQ(sent[k].reason, s.sent[k].reason) << name;
        EXPECT_EQ(sent[k].extension, s.sent[k].extension) << name;
      }
      // Read from the current records and not from a sent update, since a step may send none.
      EXPECT_EQ(s.written(params()), s.value) << name;
    }
  }
}

TEST_F(sdrplayRadio, theRspDuoRfNotchOnTheAmPortIsItsTuner1AmNotch) {
  open("RSPduo", 3);
  // Antenna 1 is the RSPduo's Hi-Z port. There the same RFNotch property is expected to use reason
  // 0x20000000 and the tuner 1 AM field, where antenna 0 uses 0x40000000 and rfNotchEnable.
  setInt("Antenna", 1);
  barrier();
  fake->reset();
  setBool("RFNotch", true);
  barrier();
  const auto sent = updates();
  ASSERT_EQ(sent.size(), 1u);
  EXPECT_EQ(sent[0].tuner, 1);
  EXPECT_EQ(sent[0].reason, 0x20000000);
  EXPECT_EQ(sent[0].params.a.rspDuo.tuner1AmNotchEnable, 1);
  EXPECT_EQ(sent[0].params.a.rspDuo.rfNotchEnable, 0);
}

TEST_F(sdrplayRadio, gainsAreLnaStatesCountedDownFromTheTopOfTheRange) {
  struct gainCase {
    const char* model;
    int32_t hardwareVersion;
    int32_t rate;
    const char* member;
    int32_t gain;
    int32_t tuner;
    int32_t lnaState;
  };
  // The state is the top of the model's range minus the gain: RSP1A 9 - 9 = 0, RSP1 3 - 1 = 2,
  // RSPdx 27 - 7 = 20, RSPduo 9 - 2 = 7. The RSPduo row runs at 2 MHz because the second tuner has
  // a record only there.
  const gainCase cases[] = {
      {"RSP1A", 255, 768000, "rxGain", 9, 1, 0},
      {"RSP1", 1, 768000, "rxGain", 1, 1, 2},
      {"RSPdx", 4, 768000, "rxGain", 7, 1, 20},
      {"RSPduo", 3, 2000000, "rxGain2", 2, 2, 7},
  };
  for (const auto& c : cases) {
    const std::string name = std::string(c.model) + " " + c.member;
    stop();
    // Both gains are stored as 3 while the radio is stopped, so the start has a known value to
    // write and the gain of the row is a change.
    setInt("rxGain", 3);
    setInt("rxGain2", 3);
    setRate(c.rate);
    open(c.model, c.hardwareVersion, c.rate);
    // The start writes the stored gain once the stream runs.
    const auto p = params();
    // lnaState + gain is the top of the range, so this expects the state for a gain of 3. For the
    // RSPdx that is 20 + 7 - 3 = 24.
    EXPECT_EQ((c.tuner == 1 ? p.a : p.b).tuner.gain.lnaState, c.lnaState + c.gain - 3) << name;
    fake->reset();
    setInt(c.member, c.gain);
    barrier();
    auto sent = updates();
    ASSERT_EQ(sent.size(), 1u) << name;
    EXPECT_EQ(sent[0].tuner, c.tuner) << name;
    EXPECT_EQ(sent[0].reason, 0x8000) << name;
    const auto& record = c.tuner == 1 ? sent[0].params.a : sent[0].params.b;
    EXPECT_EQ(record.tuner.gain.lnaState, c.lnaState) << name;
    // The same value again runs no handler.
    fake->reset();
    setInt(c.member, c.gain);
    barrier();
    EXPECT_TRUE(updates().empty()) << name;
  }
}

TEST_F(sdrplayRadio, eachRateSetsSampleFrequencyDecimationBandwidthAndIf) {
  struct rateCase {
    int32_t rate;
    double fs;
    int32_t decimation;
    int32_t bandwidth;
    int32_t ifKhz;
  };
  // The stand-in's device starts at 2 MHz, no decimation, 200 kHz, zero IF.
  rateCase previous{48000, 2000000.0, 1, 200, 0};
  // The order of the rows matters, as each is compared with the one before. The decimated rates
  // all run from 3072000, such as 192000 x 16, while 2000000 alone uses a non-zero IF. The last
  // two rates are not in the radio's table and keep the values of 8000000.
  const rateCase cases[] = {
      {768000, 3072000.0, 4, 600, 0},     {2000000, 6000000.0, 1, 1536, 1620}, {10000000, 10000000.0, 1, 8000, 0},
      {192000, 3072000.0, 16, 200, 0},    {384000, 3072000.0, 8, 300, 0},      {1536000, 3072000.0, 2, 1536, 0},
      {3072000, 3072000.0, 1, 5000, 0},   {6144000, 6144000.0, 1, 5000, 0},    {8000000, 8000000.0, 1, 7000, 0},
      {48000, 8000000.0, 1, 7000, 0},     {9600, 8000000.0, 1, 7000, 0},
  };
  open("RSP1A", 255, 48000);
  {
    // A start at a rate the table lacks leaves the device's own values.
    const auto atStart = params();
    EXPECT_EQ(atStart.device.fsFreq.fsHz, 2000000.0);
    EXPECT_EQ(atStart.a.tuner.bandwidth, 200);
  }
  for (const auto& c : cases) {
    fake->reset();
    setRate(c.rate);
    barrier();
    const auto sent = updates();
    ASSERT_EQ(sent.size(), 1u) << c.rate;
    // Only what differs from the previous row is named. For 768000 after the device's defaults,
    // decimation, sample frequency and bandwidth change but the IF does not, which gives 0x840001.
    // For the rates outside the table nothing changes, and the one update expected carries reason
    // 0.
    int32_t reasons = 0;
    if (c.decimation != previous.decimation) reasons |= 0x800000;
    if (c.fs != previous.fs) reasons |= 0x1;
    if (c.bandwidth != previous.bandwidth) reasons |= 0x40000;
    if (c.ifKhz != previous.ifKhz) reasons |= 0x80000;
    EXPECT_EQ(sent[0].tuner, 1) << c.rate;
    EXPECT_EQ(sent[0].reason, reasons) << c.rate;
    const auto& p = sent[0].params;
    EXPECT_EQ(p.device.fsFreq.fsHz, c.fs) << c.rate;
    EXPECT_EQ(p.a.control.decimation.factor, c.decimation) << c.rate;
    // Decimation is switched on for any factor other than 1, and the wide-band flag follows the
    // zero IF, so just the 2 MHz row clears that flag.
    EXPECT_EQ(p.a.control.decimation.enable, c.decimation != 1) << c.rate;
    EXPECT_EQ(p.a.control.decimation.wideBandSignal, c.ifKhz == 0) << c.rate;
    EXPECT_EQ(p.a.tuner.bandwidth, c.bandwidth) << c.rate;
    EXPECT_EQ(p.a.tuner.ifFrequency, c.ifKhz) << c.rate;
    previous = c;
  }
}

TEST_F(sdrplayRadio, startAndStopTakeEveryFailureBranchAndAlwaysGiveTheDeviceBack) {
  using names = std::vector<std::string>;
  // The complete sequence of an opening. Rows that fail in Lock, Init or Unlock expect it too,
  // because those failures do not cut the sequence short.
  const names opened{"Lock", "GetDevices", "SelectDevice", "GetDeviceParams", "Init", "Unlock"};
  struct failureCase {
    const char* fail;
    const char* serial;
    names started;
    names stopped;
    const char* logged;
  };
  // The stop gives back exactly what the start obtained. Without a selected device it makes no
  // call, with a selected device that was never initialised it releases without Uninit, and after
  // a successful Init it does both. A failed Uninit keeps the release from being tried.
  const failureCase cases[] = {
      {"", "SN1", opened, {"Uninit", "ReleaseDevice"}, nullptr},
      {"Lock", "SN1", opened, {"Uninit", "ReleaseDevice"}, "sdrplay_api_LockDeviceApi fake error 1"},
      {"GetDevices", "SN1", {"Lock", "GetDevices", "Unlock"}, {}, "sdrplay_api_GetDevices fake error 1"},
      {"", "NONE", {"Lock", "GetDevices", "Unlock"}, {}, "sdrplay Serial not found"},
      {"SelectDevice", "SN1", {"Lock", "GetDevices", "SelectDevice", "Unlock"}, {}, "sdrplay_api_SelectDevice fake error 1"},
      {"GetDeviceParams", "SN1", {"Lock", "GetDevices", "SelectDevice", "GetDeviceParams", "Unlock"}, {"ReleaseDevice"},
       "sdrplay_api_GetDeviceParams fake error 1"},
      // Without parameter records the device streams untouched.
      {"GetDeviceParamsNull", "SN1", opened, {"Uninit", "ReleaseDevice"}, "sdrplay deviceParams == nullptr"},
      {"Init", "SN1", opened, {"ReleaseDevice"}, "sdrplay_api_Init fake error 1"},
      {"ReleaseDevice", "SN1", opened, {"Uninit", "ReleaseDevice"}, "sdrplay_api_ReleaseDevice fake error 1"},
      {"Unlock", "SN1", opened, {"Uninit", "ReleaseDevice"}, "sdrplay_api_UnLockDeviceApi fake error 1"},
      // The device stays open; the next stop tries again.
      {"Uninit", "SN1", opened, {"Uninit"}, "sdrplay_api_Uninit fake error 1"},
  };
  setText("Model", "RSP1A");
  for (const auto& c : cases) {
    setText("SerialNo", c.serial);
    fake->reset();
    fake->script(c.fail);
    // open() cannot be used here: it waits for the first frequency update, which a failed start
    // does not send.
    start();
    EXPECT_EQ(deviceCalls(), c.started) << c.fail << " " << c.serial;
    fake->reset();
    // The reset also forgets the scripted failures, so they are set again for the stop.
    fake->script(c.fail);
    stop();
    EXPECT_EQ(deviceCalls(), c.stopped) << c.fail << " " << c.serial;
    if (c.logged) {
      EXPECT_TRUE(contains(logText(), std::string("[error] ") + c.logged + "\n")) << c.logged;
    }
    // With the failures gone, this further stop closes a device that the failing stop left open,
    // so the next row begins closed.
    fake->reset();
    stop();
  }
  // Belongs to the last row, where Uninit failed: the repeated stop has now finished the closing.
  // That row has to stay last for this check to hold.
  EXPECT_EQ(deviceCalls(), (names{"Uninit", "ReleaseDevice"}));
}

TEST_F(sdrplayRadio, aSecondStartClosesTheOpenDeviceBeforeItOpensItAgain) {
  open("RSP1A", 255);
  fake->reset();
  start();
  EXPECT_EQ(deviceCalls(), (std::vector<std::string>{"Uninit", "ReleaseDevice", "Lock", "GetDevices", "SelectDevice",
                                                      "GetDeviceParams", "Init", "Unlock"}));
  fake->reset();
  // The second stop finds the device closed and adds no calls.
  stop();
  stop();
  EXPECT_EQ(deviceCalls(), (std::vector<std::string>{"Uninit", "ReleaseDevice"}));
}

TEST_F(sdrplayRadio, optionsAndTheAgcAreWrittenBeforeInitWithoutUpdates) {
  // Set while no device is open, so the radio has to remember the options and write them during
  // the start.
  setBool("BiasT", true);
  setBool("RFNotch", true);
  setBool("DABNotch", true);
  open("RSP1A", 255);
  const auto all = calls();
  const auto init = std::find_if(all.begin(), all.end(), [](auto& c) { return c.entry == "Init"; });
  ASSERT_NE(init, all.end());
  const auto& p = init->params;
  EXPECT_EQ(p.a.rsp1a.biasTEnable, 1);
  EXPECT_EQ(p.device.rsp1a.rfNotchEnable, 1);
  EXPECT_EQ(p.device.rsp1a.rfDabNotchEnable, 1);
  // A starting value: the receiver's own frequency follows as an update after Init, which open()
  // has waited for.
  EXPECT_EQ(p.a.tuner.rfFreq.rfHz, 1000.0);
  EXPECT_EQ(p.a.control.agc.mode, 4);
  EXPECT_EQ(p.a.control.agc.setPointDbfs, -30);
  EXPECT_EQ(p.a.control.agc.attackMs, 500);
  EXPECT_EQ(p.a.control.agc.decayMs, 500);
  EXPECT_EQ(p.a.control.agc.decayDelayMs, 200);
  EXPECT_EQ(p.a.control.agc.decayThresholdDb, 5);
  // The default rate of open() is 768000, which runs at 768000 x 4 = 3072000, so the rate is in
  // place before Init as well.
  EXPECT_EQ(p.device.fsFreq.fsHz, 3072000.0);
  EXPECT_FALSE(p.hasB);
  // Updates are for a running stream; whatever is set ahead of Init goes straight into the
  // records.
  for (auto it = all.begin(); it != init; ++it) EXPECT_NE(it->entry, "Update");
}

TEST_F(sdrplayRadio, theRspDuoRunsBothTunersAt2MHzAndRestartsWhenTheRateCrossesIt) {
  lib.sym<void(void*, void (*)(int32_t))>("Radio_bindmaxHwReceivers")(radio, [](int32_t v) {
    published.add({"maxHwReceivers", v});
  });
  lib.sym<void(void*, void (*)(int32_t))>("Radio_bindmaxADCs")(radio, [](int32_t v) { published.add({"maxADCs", v}); });
  open("RSPduo", 3, 768000);
  // Gives the tuner selection and the dual-tuner mode of the first SelectDevice since the last
  // reset: (1, 1) with one tuner, (3, 2) with both, and (0, 0) when no device was selected.
  auto selection = [&] {
    for (auto& c : calls())
      if (c.entry == "SelectDevice") return std::make_pair(c.tuner, c.reason);
    return std::make_pair(0, 0);
  };
  EXPECT_EQ(selection(), std::make_pair(1, 1));

  fake->reset();
  // The tuner selection is made when the device is selected, so crossing to 2 MHz shows as a full
  // close and reopening, not as an update.
  setRate(2000000);
  barrier();
  EXPECT_EQ(deviceCalls(), (std::vector<std::string>{"Uninit", "ReleaseDevice", "Lock", "GetDevices", "SelectDevice",
                                                      "GetDeviceParams", "Init", "Unlock"}));
  EXPECT_EQ(selection(), std::make_pair(3, 2));
  EXPECT_EQ(latest()["maxHwReceivers"], 2);
  EXPECT_EQ(latest()["maxADCs"], 2);
  const auto all = calls();
  const auto init = std::find_if(all.begin(), all.end(), [](auto& c) { return c.entry == "Init"; });
  ASSERT_NE(init, all.end());
  ASSERT_TRUE(init->params.hasB);
  EXPECT_EQ(init->params.b.tuner.rfFreq.rfHz, 1000.0);
  EXPECT_EQ(init->params.b.control.agc.mode, 4);
  EXPECT_EQ(init->params.b.control.agc.setPointDbfs, -30);

  // Within dual-tuner operation a rate of the same kind needs no restart.
  fake->reset();
  setRate(2000000);
  barrier();
  EXPECT_TRUE(deviceCalls().empty());

  fake->reset();
  setRate(768000);
  barrier();
  EXPECT_EQ(selection(), std::make_pair(1, 1));
  EXPECT_EQ(latest()["maxHwReceivers"], 1);
  // Back on one tuner, the device has no second channel record.
  EXPECT_FALSE(params().hasB);
}

TEST_F(sdrplayRadio, theFirstTuneSendsTheFirstChannelsReceiverTimesTheCalibration) {
  // The factor turns the first receiver's 99000000 Hz into 99000198 Hz, a shift of 198 Hz that the
  // check below can tell from an uncorrected frequency.
  setDouble("frequencyCalibration", 1.000002);
  open("RSP1A", 255, 2000000);
  for (auto& u : updates()) {
    if (u.reason != 0x20000) continue;
    EXPECT_EQ(u.tuner, 1);
    EXPECT_NEAR(u.params.a.tuner.rfFreq.rfHz, 99000198.0, 1e-6);
  }
}

// Packet k of 1008 samples carries I = k * 1008 + j and Q = -I, so every sample says where it
// came from.
std::vector<int16_t> iOf(int k, int n = 1008) {
  std::vector<int16_t> v(static_cast<std::size_t>(n));
  // The highest value used is sample 503 of packet 18, 18 x 1008 + 503 = 18647. That fits 16 bits,
  // so the values neither wrap nor repeat.
  for (int j = 0; j < n; ++j) v[static_cast<std::size_t>(j)] = static_cast<int16_t>(k * 1008 + j);
  return v;
}
std::vector<int16_t> qOf(int k, int n = 1008) {
  auto v = iOf(k, n);
  for (auto& x : v) x = static_cast<int16_t>(-x);
  return v;
}

TEST_F(sdrplayRadio, packetsReachTheChannelInBlocksOfEightScaledByTheGainOfTheirBlock) {
  open("RSP1A", 255, 768000);
  ASSERT_TRUE(lib.pumpUntil([] { return channels.size() == 1; }));
  void* channel = channels.items()[0];
  sendIQ(channel);
  // The ninth packet posts the eight before it.
  for (int k = 0; k < 9; ++k) packet(0, iOf(k), qOf(k));
  // The first chunk of the receiver holds 512 samples; the later ones 512 x 16 at 768 kHz.
  ASSERT_TRUE(lib.pumpUntil([] { return iqBlocks.size() == 1; }));

  // 40 dB of gain: samples are scaled by 10 / 100 / 32768 from the next block on.
  sp::eventParams gain{};
  gain.gain.currentGainDb = 40.0;
  event(0, 1, gain);
  // Packet 8 is already waiting in the second block when the gain event arrives, yet its samples
  // are expected at the new gain, as the scale belongs to the block and not to the packet. Packet
  // 16 completes that block, and packets 16 and 17 stay in the third.
  for (int k = 9; k < 18; ++k) packet(0, iOf(k), qOf(k));
  ASSERT_TRUE(lib.pumpUntil([] { return iqBlocks.size() == 2; }));
  // A smaller packet posts what the block holds at once.
  packet(0, iOf(18, 504), qOf(18, 504));
  // After two chunks 16128 - 512 - 8192 = 7424 samples remain, too few for another. The 2016
  // samples of packets 16 and 17 bring them to 9440, enough for the third chunk of 8192.
  ASSERT_TRUE(lib.pumpUntil([] { return iqBlocks.size() == 3; }));

  const double unity = 1.0 / 32768.0;
  // 40 dB is a factor of 100 in amplitude, and 10 / 100 makes the result a tenth of the unity
  // scale.
  const double gained = 10.0 / 100.0 / 32768.0;
  std::vector<std::complex<float>> all;
  for (auto& b : iqBlocks.items()) {
    EXPECT_EQ(b.rate, 768000);
    all.insert(all.end(), b.samples.begin(), b.samples.end());
  }
  ASSERT_EQ(all.size(), 512u + 8192u + 8192u);
  for (std::size_t n = 0; n < all.size(); ++n) {
    // Samples 0..8063 came in the first block, at unity; the rest after the gain change.
    const double scale = n < 8064 ? unity : gained;
    // Sample n of the stream carries the value n, so a lost, repeated or misplaced sample breaks
    // every comparison after it. The relative tolerance allows for float rounding, and the small
    // constant covers sample 0, where the relative part is zero.
    const double i = static_cast<double>(static_cast<int16_t>(n)) * scale;
    ASSERT_NEAR(all[n].real(), i, std::abs(i) * 1e-6 + 1e-12) << n;
    ASSERT_NEAR(all[n].imag(), -i, std::abs(i) * 1e-6 + 1e-12) << n;
  }
}

TEST_F(sdrplayRadio, thePeakOfQIsPublishedAfterMoreThan200msOfSamples) {
  VC_BIND(radio, adcPeak, double);
  open("RSP1A", 255, 2000000);
  // I never counts; the largest |Q| is 8092, which is 0.5 of 16184, and -32768 is never a peak.
  std::vector<int16_t> i(1008, 30000), q(1008, 100);
  q[3] = -8092;
  q[5] = -32768;
  // 401 packets post 50 blocks of 8064 samples: 403,200 samples, just over 200 ms.
  for (int k = 0; k < 401; ++k) packet(0, i, q);
  // 403,200 samples at 2 MHz last 201.6 ms. One block fewer would be 395,136 samples or 197.6 ms,
  // still below the limit, so exactly one peak is expected.
  ASSERT_TRUE(lib.pumpUntil([] { return published.size() > 0; }));
  EXPECT_EQ(published.items(), (std::vector<std::pair<std::string, double>>{{"adcPeak", 0.5}}));
}

TEST_F(sdrplayRadio, overloadEventsPublishTheFlagsAndAreAcknowledged) {
  VC_BIND(radio, adcOverload, bool);
  VC_BIND(radio, adcOverload2, bool);
  open("RSPduo", 3, 2000000);
  struct overloadCase {
    int32_t tuner;
    int32_t change;
    const char* member;
    double flag;
  };
  // Change type 0 raises the flag and 1 clears it; tuner 2 reports through adcOverload2. Clearing
  // directly after raising makes the 0 a visible change.
  for (const overloadCase c : {overloadCase{2, 0, "adcOverload2", 1}, overloadCase{2, 1, "adcOverload2", 0},
                               overloadCase{1, 0, "adcOverload", 1}}) {
    fake->reset();
    published.clear();
    sp::eventParams p{};
    p.powerOverload.changeType = c.change;
    event(1, c.tuner, p);
    ASSERT_TRUE(lib.pumpUntil([] { return published.size() > 0; }));
    // The whole map is compared, so the flag of the other tuner must stay silent.
    EXPECT_EQ(latest(), (std::map<std::string, double>{{c.member, c.flag}})) << c.member;
    // Each overload event, whether it raises or clears the flag, is answered with one update on
    // the tuner it came from.
    const auto sent = updates();
    ASSERT_EQ(sent.size(), 1u);
    EXPECT_EQ(sent[0].tuner, c.tuner);
    EXPECT_EQ(sent[0].reason, 0x4000000);
  }
}

TEST_F(sdrplayRadio, removalAndUnknownEventsAreWrittenToStandardOutput) {
  open("RSP1A", 255);
  fake->reset();
  // The capture begins after the open, so it holds what the three events write and nothing from
  // the start.
  testing::internal::CaptureStdout();
  event(2, 1);
  event(3, 1);
  event(77, 1);
  const std::string out = testing::internal::GetCapturedStdout();
  // Event 3 writes nothing, 2 and 77 one line each. event() returns after the callback has
  // returned, so the output is complete by now.
  EXPECT_EQ(out, "sdrplay_api_EventCb: sdrplay_api_DeviceRemoved\nsdrplay_api_EventCb: 77, unknown event\n");
  EXPECT_TRUE(updates().empty());
}

TEST_F(sdrplayRadio, aRadioReleasedWhileOpenClosesItsDeviceFirst) {
  open("RSP1A", 255);
  ASSERT_TRUE(lib.pumpUntil([] { return channels.size() == 1; }));
  // The channel keeps no reference to its radio.
  lib.sym<void(void*)>("vtrx_release")(channels.items()[0]);
  fake->reset();
  lib.sym<void(void*, void (*)(int32_t))>("asyncObject_bindDeleted")(radio, [](int32_t v) { deletions.add(v); });
  lib.sym<void(void*)>("SDRPlayRadio_release")(radio);
  // Tells TearDown that the radio is gone, so it neither stops nor releases it a second time.
  radio = nullptr;
  ASSERT_TRUE(lib.pumpUntil([] { return deletions.size() == 1; }));
  // Then the binding closes the API.
  EXPECT_EQ(deviceCalls(), (std::vector<std::string>{"Uninit", "ReleaseDevice", "Close"}));
  // No stream runs any more, so a packet has no callback to go to. The control table can still be
  // called, because loadedFakeSdrplay keeps its own reference to the library.
  EXPECT_FALSE(fake->stream(0, std::vector<int16_t>(8).data(), std::vector<int16_t>(8).data(), 8, 0));
}

}  // namespace
