// SoapyRadio through the C interface, against the real SoapySDR 0.8 library and the project's
// device module, which logs every configuration call to a file of the test's own and streams a
// tone of known frequency and level. The tone that reaches a channel is measured with numpy.
#include <gtest/gtest.h>

#include <dirent.h>

#include <algorithm>
#include <atomic>
#include <cmath>
#include <complex>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <functional>
#include <future>
#include <map>
#include <mutex>
#include <string>
#include <vector>

#include "chain/pythonOracle.h"
#include "radios/soapy/SoapyRadio.h"
#include "runtime/startup.h"
#include "discoveryHarness.h"
#include "eventually.h"
#include "files.h"
#include "frontend.h"

namespace {

namespace fs = std::filesystem;
using vc::test::contains;
using vc::test::countOf;
using vc::test::eventually;
using vc::test::Library;
using vc::test::Recorder;

using keys = std::vector<std::pair<std::string, std::string>>;

// What the engine hands the front end, recorded by plain callbacks.
Recorder<std::string> antennas, settingTexts, antennaValues;
// These stand at namespace scope because the bound callbacks are plain function pointers: a lambda
// that captures something could not be passed. SetUp clears them for each test.
Recorder<int32_t> gains, maxGains, minGains, sampleRateValues, itemValues;
Recorder<std::string> itemLabels;
// Holds the channel handles still to be released. TearDown releases what is left here, so a test
// that releases a channel itself must clear this list.
Recorder<void*> channels;
Recorder<int32_t> deleted;

// One delivery of a channel's IQ, copied out of the engine's array, with the centre and the rate
// that came with it.
struct iqBlock {
  std::vector<std::complex<float>> samples;
  double centre;
  int32_t rate;
};
// Guards iqBlocks only. The counter and the flag are atomic, so the waiting loops can poll them
// without the lock.
std::mutex iqLock;
std::vector<iqBlock> iqBlocks;
std::atomic<std::size_t> iqCount{0};
// Needed besides the kept blocks: once keptBlocks are stored, the rate of a later block can be
// seen only through this flag.
std::atomic<bool> iqRateZero{false};
// Blocks beyond this many are counted, not kept.
constexpr std::size_t keptBlocks = 8;

// The way to the library for callbacks that cannot capture the fixture. SetUp points it at the
// running test's member.
const Library* current = nullptr;

// The channels need no sound: kept off the suite's JACK server, where several streams of one
// process can fail inside PortAudio's JACK host.
const bool offTheSoundServer = [] {
  ::unsetenv("JACK_DEFAULT_SERVER");
  ::setenv("JACK_NO_START_SERVER", "1", 1);
  // The value only gives the initialiser a variable to fill. The two environment calls thus run
  // during static initialisation, before a test can open a sound device.
  return true;
}();

// The process's threads. A joined thread may still be listed for a moment: the join returns when
// the thread has released its stack, before the system has removed it, so counts are awaited.
int threadCount() {
  int n = 0;
  // Linux lists one entry here for each thread of the process.
  for (const auto& e : fs::directory_iterator("/proc/self/task")) {
    (void)e;
    ++n;
  }
  return n;
}

// Drives a radio through the exported C functions only. Each test has a folder with a copy of the
// module and a list of devices, and each device writes its calls to a file there. Tests compare
// that file, the recorders and the log with what they expect.
class soapyRadio : public ::testing::Test {
 protected:
  void SetUp() override {
    // The root stays empty, so SoapySDR finds no modules installed on the machine, and the plugin
    // path holds nothing but the copied module.
    fs::create_directory(folder / "root");
    fs::create_directory(folder / "modules");
    fs::copy_file(VESTA_SOAPY_TEST_MODULE, folder / "modules/libvestaRadio.so");
    setenv("SOAPY_SDR_ROOT", (folder / "root").c_str(), 1);
    setenv("SOAPY_SDR_PLUGIN_PATH", (folder / "modules").c_str(), 1);
    setenv("VESTA_SOAPY_TEST_DEVICES", (folder / "devices.txt").c_str(), 1);
    unsetenv("VESTA_SOAPY_TEST_LOADS");
    // The entries are registered when SoapySDR first loads the module in this process.
    std::ofstream d(folder / "devices.txt");
    // These lines carry no keys: they name the drivers and describe no device. addDevice appends
    // the devices below them.
    for (const char* registry : {"vestaradio", "rtlsdr", "spyserver"}) d << "libvestaRadio.so\t" << registry << "\n";
    for (auto* r : {&antennas, &settingTexts, &antennaValues, &itemLabels}) r->clear();
    for (auto* r : {&gains, &maxGains, &minGains, &sampleRateValues, &itemValues, &deleted}) r->clear();
    channels.clear();
    {
      std::lock_guard<std::mutex> l(iqLock);
      iqBlocks.clear();
      iqCount = 0;
      iqRateZero = false;
    }
    // A process that runs several tests keeps one log: each reads what came after its start.
    log = vc::test::tempLogPath("soapyRadio");
    lib.init(log, 1);
    logStart = vc::test::libraryLog(log).size();
    current = &lib;
  }
  // Channels go before the radio. A test that has released them itself leaves an empty list and a
  // null h, or they would be released twice here.
  void TearDown() override {
    for (void* c : channels.items()) lib.sym<void(void*)>("vtrx_release")(c);
    if (h) release(h);
  }

  // A device line; its calls go to calls(label).
  void addDevice(const std::string& registry, const std::string& label, keys pairs) {
    // The common keys go in front, so the test's own pairs come after them.
    pairs.insert(pairs.begin(), {{"label", label}, {"serial", "1"}, {"calls", calls(label)}});
    // Opened for appending, since the driver lines from SetUp and the devices added earlier must
    // stay.
    std::ofstream out(folder / "devices.txt", std::ios::app);
    out << "libvestaRadio.so\t" << registry;
    for (const auto& [k, v] : pairs) out << '\t' << k << '=' << v;
    out << '\n';
  }
  std::string calls(const std::string& label) const { return folder / ("calls-" + label + ".txt"); }
  std::vector<std::string> callLines(const std::string& label) const {
    // The file is read afresh on each call, because the device keeps writing to it. A file that
    // does not exist yet gives an empty list.
    std::vector<std::string> lines;
    std::ifstream in(calls(label));
    for (std::string l; std::getline(in, l);) lines.push_back(l);
    return lines;
  }
  // Counts whole lines from the start of the file, not from the time of the call. A wait for
  // "unmake" after a start therefore asks for 2: the connection has already left one.
  bool awaitCall(const std::string& label, const std::string& line, std::size_t times = 1) const {
    return eventually([&] {
      const auto lines = callLines(label);
      return static_cast<std::size_t>(std::count(lines.begin(), lines.end(), line)) >= times;
    });
  }

  // The type F is taken on trust: nothing compares it with the real signature of the export, so a
  // changed C function must be changed at its uses here too.
  template <class F>
  F* fn(const char* name) const {
    return lib.sym<F>(name);
  }

  // A radio with its outputs bound, as a front end makes it.
  void create() {
    // Everything is bound before a property is set, so the recorders hold each value published
    // from the first set on.
    h = fn<void*()>("SoapyRadio_create")();
    fn<void(void*, void (*)(const char*))>("SoapyRadio_bindantennaAdded")(h, [](const char* a) { antennas.add(a); });
    fn<void(void*, void (*)(const char*))>("SoapyRadio_bindsettingAdded")(h, [](const char* s) { settingTexts.add(s); });
    fn<void(void*, void (*)(int32_t))>("SoapyRadio_bindrxGain")(h, [](int32_t g) { gains.add(g); });
    fn<void(void*, void (*)(int32_t))>("SoapyRadio_bindmaxRxRFGain")(h, [](int32_t g) { maxGains.add(g); });
    fn<void(void*, void (*)(int32_t))>("SoapyRadio_bindminRxRFGain")(h, [](int32_t g) { minGains.add(g); });
    fn<void(void*, void (*)(const char*))>("SoapyRadio_bindantenna")(h, [](const char* a) { antennaValues.add(a); });
    fn<void(void*, void (*)(int32_t))>("Radio_bindSampleRate")(h, [](int32_t r) { sampleRateValues.add(r); });
    fn<void(void*, void (*)(uint64_t, uint64_t, void*))>("SoapyRadio_bindSampleRates")(
        h, [](uint64_t type, uint64_t, void* item) {
          if (type != 3) return;
          current->sym<void(void*, void (*)(int32_t))>("ValueLabelItem_bindValue")(item, [](int32_t v) { itemValues.add(v); });
          current->sym<void(void*, void (*)(const char*))>("ValueLabelItem_bindLabel")(
              item, [](const char* l) { itemLabels.add(l); });
          // The item's handle is given back right after the two binds. Its value and label still
          // arrive, which is what the extra round in barrier is for.
          current->sym<void(void*)>("ValueLabelItem_release")(item);
        });
    fn<void(void*, void (*)(void*, int64_t, int32_t, int32_t))>("Radio_bindvtrxAdded")(
        h, [](void* c, int64_t, int32_t, int32_t) { channels.add(c); });
    fn<void(void*, void (*)(int32_t))>("asyncObject_bindDeleted")(h, [](int32_t v) { deleted.add(v); });
  }
  // The export name is put together from the member: "driver" calls SoapyRadio_setdriver.
  void setText(const char* member, const std::string& value) const {
    fn<void(void*, const char*)>((std::string("SoapyRadio_set") + member).c_str())(h, value.c_str());
  }
  void setInt(const char* exportName, int32_t value) const { fn<void(void*, int32_t)>(exportName)(h, value); }
  // The connection is tried once both names are set. With the barrier at the end, the recorders
  // can be read as soon as this returns.
  void connect(const std::string& registry, const std::string& label) {
    setText("driver", registry);
    setText("label", label);
    barrier();
  }
  // To be called before the recorders or the call file are compared. A failed ASSERT_TRUE leaves
  // only this function; the calling test goes on with its failure recorded.
  void barrier() const {
    ASSERT_TRUE(lib.echoBarrier(h));
    // Item values are bound from a collection callback: their replays come one round later.
    lib.pumpFor(std::chrono::milliseconds(0));
    ASSERT_TRUE(lib.echoBarrier(h));
  }

  // Adds a channel that sends its IQ, and starts the radio.
  void* listenAndStart(int64_t vfo) {
    // The channel is listening before the radio starts, so it is there from the first chunk.
    void* c = listen(vfo);
    start();
    return c;
  }
  void* listen(int64_t vfo) {
    fn<void(void*, int64_t, int32_t, int32_t)>("Radio_addVtrx")(h, vfo, 0, 0);
    // The channel is announced through a callback and not returned, so updates are pumped until it
    // arrives. The test for exactly one entry needs channels to be empty on entry, which is why
    // loops clear it for each case.
    EXPECT_TRUE(lib.pumpUntil([] { return channels.size() == 1; }));
    void* c = channels.items().at(0);
    // The callback owns the array it is given: the samples are copied out while it is valid, and
    // it is deleted on every pass, also when the block is only counted.
    fn<void(void*, void (*)(void*, double, int32_t))>("vtrx_bindnewIQ")(c, [](void* header, double centre, int32_t rate) {
      auto* data = static_cast<std::complex<float>*>(current->sym<void*(void*)>("complexArray_data")(header));
      const int32_t n = current->sym<int32_t(void*)>("complexArray_size")(header);
      {
        std::lock_guard<std::mutex> l(iqLock);
        if (iqBlocks.size() < keptBlocks) iqBlocks.push_back({std::vector<std::complex<float>>(data, data + n), centre, rate});
      }
      ++iqCount;
      if (rate == 0) iqRateZero = true;
      current->sym<void(void*)>("complexArray_delete")(header);
    });
    // Sending is switched on before the channel starts, so its first block is delivered too.
    fn<void(void*, bool)>("vtrx_setSendIQ")(c, true);
    fn<void(void*)>("vtrx_start")(c);
    return c;
  }
  void start() const { fn<void(void*)>("Radio_start")(h); }
  void stop() const { fn<void(void*)>("Radio_stop")(h); }
  // Pumps until `more` IQ blocks beyond those seen now have arrived.
  bool awaitMoreBlocks(std::size_t more) const {
    // iqCount is not reset between the rounds of a test, so the target is taken relative to its
    // present value.
    const std::size_t target = iqCount + more;
    return lib.pumpUntil([&] { return iqCount >= target; }, std::chrono::seconds(30));
  }
  // Only the part after logStart, which a test may move forward to look at one case alone.
  std::string logText() const { return vc::test::libraryLog(log).substr(logStart); }

  // Declared first and therefore destroyed last: the module, the device list and the call files
  // outlive the library object below.
  vc::test::tempFolder folder;
  std::string log;
  std::size_t logStart = 0;
  Library lib;
  // Its initialiser asks lib for the symbol, so it must stay declared after lib.
  void (*release)(void*) = lib.sym<void(void*)>("SoapyRadio_release");
  void* h = nullptr;
};

// The base for most tests, which change it by appending: when a key is repeated, the later pair
// counts. So a second "rates" of "250000,1024000" replaces the 250000 here.
const keys plainDevice = {{"rates", "250000"}, {"ranges", ""}, {"antennas", "A,B"}, {"gainRange", "0:40"},
                          {"format", "CS16"}, {"fullScale", "2048"}, {"mtu", "1024"}, {"tone", "12500:0.5"}};

// ---- Set-up outputs ----

// SoapySDR 0.8 hands over no option without a name, so options without names are shown here.
TEST(soapySettingText, namesEachFieldAndRepeatsAnOptionWithoutAName) {
  // SoapySDRArgInfo holds pointers to plain char, so the texts are arrays and not string literals.
  char key[] = "mode", value[] = "a", name[] = "Mode", description[] = "mode select", units[] = "u";
  char a[] = "a", b[] = "b", an[] = "Alpha", bn[] = "Beta";
  char* options[] = {a, b};
  char* names[] = {an, bn};
  SoapySDRArgInfo info{};
  info.key = key;
  info.value = value;
  info.name = name;
  info.description = description;
  info.units = units;
  info.type = SOAPY_SDR_ARG_INFO_STRING;
  info.range = {-1.0, 2.5, 0.25};
  info.numOptions = 2;
  info.options = options;
  // The order is index, description, key, name, type, units, value, maximum, minimum, step, option
  // count and then the option pairs. The range is filled as minimum -1, maximum 2.5, step 0.25, so
  // the maximum stands before the minimum in the text. Without option names, each option is given
  // twice.
  EXPECT_EQ(vc::soapySettingText(7, info), "7~mode select~mode~Mode~string~u~a~2.500000~-1.000000~0.250000~2~a~a~b~b~");
  info.optionNames = names;
  EXPECT_EQ(vc::soapySettingText(0, info), "0~mode select~mode~Mode~string~u~a~2.500000~-1.000000~0.250000~2~a~Alpha~b~Beta~");
  // All pointers are null and all numbers zero here: null texts become empty fields, and the
  // separators stay.
  SoapySDRArgInfo empty{};
  // A module may put a number beyond the enum's members there.
  const int nine = 9;
  // The bytes are copied instead of casting 9 to the enum, so the sizes must agree.
  static_assert(sizeof empty.type == sizeof nine);
  std::memcpy(&empty.type, &nine, sizeof nine);
  EXPECT_EQ(vc::soapySettingText(1, empty), "1~~~~?~~~0.000000~0.000000~0.000000~0~");
}

// One device and what connecting to it must publish. An empty list means that nothing may be
// published.
struct setupCase {
  const char* name;
  std::string registry;
  keys device;
  // Sets before the set-up: (export, value).
  std::vector<std::pair<const char*, int32_t>> before;
  // Powers of two times 48000 inside the ranges, then the top. For 225001 to 3200000, 192000 lies
  // too low, 384000 to 3072000 fit, 6144000 is too high, and 3200000 ends the list.
  std::vector<int32_t> rates;
  std::vector<std::string> labels;
  // Empty when the rate already held is among those offered. In the fifth case 768000 was set
  // beforehand and is kept; otherwise the first offered rate is published.
  std::vector<int32_t> publishedRate;
  // The minimum is the sum of the gain elements' minima, and the maximum keeps the width of the
  // whole range. For rtlsdr, -5 + 2 gives -3; the range -10 to 40 is 50 wide, so the top is 47.
  // Fractions are cut: 49.6 becomes 49.
  int32_t minGain, maxGain;
  // Filled only when the gain had to move: 60, set before the connection, is bounded to 49, while
  // a gain already inside the range publishes nothing.
  std::vector<int32_t> publishedGain;
  std::vector<std::string> antennaNames;
  std::vector<std::string> settings;
};

// Listed rates are used for the rtlsdr driver, or when a device has no ranges; of the rtlsdr list,
// 24000 and 768002 are left out. Fields between bars in a setting are key, value, name,
// description, units, type, minimum, maximum, step, options and option names. Type 7 is outside
// the enum's members and comes out as a question mark.
const std::vector<setupCase> setupCases = {
    {"oneRangeOffersItsPowersOfTwoAndItsTop",
     "vestaradio",
     {{"ranges", "225001:3200000"}, {"gainRange", "0:49.6"}, {"gains", "LNA:0:30,VGA:0:19.6"}, {"antennas", "RX,TX/RX"}},
     {},
     {384000, 768000, 1536000, 3072000, 3200000},
     {"384K", "768K", "1.536M", "3.072M", "3.2M"},
     {384000},
     0, 49, {}, {"RX", "TX/RX"}, {}},
    {"rtlsdrTakesTheListedRates",
     "rtlsdr",
     {{"ranges", "225001:3200000"}, {"rates", "24000,250000,2048000,768002,2400000"}, {"gainRange", "-10:40"},
      {"gains", "LNA:-5:30,MIX:2:10"}, {"antennas", "RX"}},
     {},
     {250000, 2048000, 2400000},
     {"250K", "2.048M", "2.4M"},
     {250000},
     -3, 47, {}, {"RX"}, {}},
    {"aTopOf30kHzIsOfferedAndOneOf20kHzIsNot",
     "vestaradio",
     {{"ranges", "1000:20000;10000:30000"}, {"gainRange", "0:10"}},
     {},
     {30000}, {"30K"}, {30000}, 0, 10, {}, {}, {}},
    {"noRateLeavesSampleRateAlone",
     "vestaradio",
     {{"ranges", ""}, {"gainRange", "0:10"}},
     {}, {}, {}, {}, 0, 10, {}, {}, {}},
    {"aRateAndAGainSetBeforeTheSetUpAreKeptOrBounded",
     "vestaradio",
     {{"ranges", "48000:1000000"}, {"gainRange", "0:49.6"}},
     {{"Radio_setSampleRate", 768000}, {"SoapyRadio_setrxGain", 60}},
     {48000, 96000, 192000, 384000, 768000, 1000000},
     {"48K", "96K", "192K", "384K", "768K", "1M"},
     {}, 0, 49, {49}, {}, {}},
    {"settingsAreDescribedFieldByField",
     "vestaradio",
     {{"rates", "250000"},
      {"ranges", ""},
      {"gainRange", "0:10"},
      {"setting0", "agc|false|AGC|automatic gain||0|0|1|0"},
      {"setting1", "mode|a|Mode|mode select|u|3|0|0|0|a,b|A,B"},
      {"setting2", "band|x|Band|band|Hz|1|-1.5|2.25|0.5|x,y|Ex,Why"},
      {"setting3", "odd|1|Odd|kind||7|0|0|0"}},
     {},
     {250000}, {"250K"}, {250000}, 0, 10, {}, {}, {
         "0~automatic gain~agc~AGC~bool~~false~1.000000~0.000000~0.000000~0~",
         "1~mode select~mode~Mode~string~u~a~0.000000~0.000000~0.000000~2~a~A~b~B~",
         "2~band~band~Band~int~Hz~x~2.250000~-1.500000~0.500000~2~x~Ex~y~Why~",
         "3~kind~odd~Odd~?~~1~0.000000~0.000000~0.000000~0~",
     }},
};

TEST_F(soapyRadio, theSetUpPublishesWhatTheDeviceOffers) {
  // All devices are listed before the first connection, so each radio has to pick its own among
  // the others by driver and label.
  for (const auto& c : setupCases) addDevice(c.registry, c.name, c.device);
  for (const auto& c : setupCases) {
    SCOPED_TRACE(c.name);
    for (auto* r : {&antennas, &settingTexts, &antennaValues, &itemLabels}) r->clear();
    for (auto* r : {&gains, &maxGains, &minGains, &sampleRateValues, &itemValues}) r->clear();
    create();
    // These sets come before the driver and the label, so the connection finds the values already
    // in place.
    for (const auto& [name, value] : c.before) setInt(name, value);
    connect(c.registry, c.name);
    EXPECT_EQ(itemValues.items(), c.rates);
    EXPECT_EQ(itemLabels.items(), c.labels);
    EXPECT_EQ(sampleRateValues.items(), c.publishedRate);
    // Both ends count as published even when unchanged: a bind made now receives them.
    minGains.clear();
    maxGains.clear();
    fn<void(void*, void (*)(int32_t))>("SoapyRadio_bindminRxRFGain")(h, [](int32_t g) { minGains.add(g); });
    fn<void(void*, void (*)(int32_t))>("SoapyRadio_bindmaxRxRFGain")(h, [](int32_t g) { maxGains.add(g); });
    barrier();
    EXPECT_EQ(minGains.items(), std::vector<int32_t>{c.minGain});
    EXPECT_EQ(maxGains.items(), std::vector<int32_t>{c.maxGain});
    EXPECT_EQ(gains.items(), c.publishedGain);
    EXPECT_EQ(antennas.items(), c.antennaNames);
    // The device's current antenna is published; an empty one is no change.
    EXPECT_EQ(antennaValues.items(),
              c.antennaNames.empty() ? std::vector<std::string>{} : std::vector<std::string>{c.antennaNames[0]});
    EXPECT_EQ(settingTexts.items(), c.settings);
    // The device made for the set-up is given back.
    EXPECT_EQ(callLines(c.name), (std::vector<std::string>{"make", "unmake"}));
    // Once connected, another label connects nothing.
    setText("label", "elsewhere");
    // rtlsdr is a registered driver, so the unchanged call count shows that the name was ignored,
    // not that it could not be found.
    setText("driver", "rtlsdr");
    barrier();
    EXPECT_EQ(callLines(c.name).size(), 2u);
    // The pointer is cleared along with the release, because TearDown releases a radio that is not
    // null.
    release(h);
    h = nullptr;
  }
  const auto text = logText();
  // Only the case without ranges and rates may log this, hence exactly one line over all cases.
  // The rates below are logged even when they are not offered.
  EXPECT_EQ(countOf(text, "soapy no compatible sample rate found\n"), 1u);
  for (const char* rate : {"24000", "250000", "2048000", "768002", "2400000"})
    EXPECT_TRUE(contains(text, std::string("soapy srate ") + rate + "\n")) << rate;
}

// One radio goes through each way a connection can fail and then succeeds. The driver stays set,
// so each new label alone starts another attempt.
TEST_F(soapyRadio, onlyBothNamesConnectAndAFailedConnectionIsTriedAgain) {
  addDevice("vestaradio", "unmakeable", {{"failMake", "1"}, {"gainRange", "0:10"}});
  // The range that is not a number raises the exception after the device has been made, so the
  // test can see that the device is unmade again.
  addDevice("vestaradio", "brokenGain", {{"gainRange", "nan:10"}, {"rates", "250000"}, {"ranges", ""}, {"antennas", "A"}});
  addDevice("vestaradio", "good", plainDevice);
  create();
  setText("driver", "vestaradio");
  barrier();
  setText("label", "missing");
  barrier();
  setText("label", "unmakeable");
  barrier();
  // An exception while the device is read: nothing is published and the device is given back.
  setText("label", "brokenGain");
  barrier();
  EXPECT_TRUE(itemValues.items().empty());
  EXPECT_TRUE(antennas.items().empty());
  EXPECT_TRUE(maxGains.items().empty());
  EXPECT_EQ(callLines("brokenGain"), (std::vector<std::string>{"make", "unmake"}));
  // A radio that never connected does not start.
  start();
  barrier();
  // An empty list is the sign that the start did nothing: a started radio would have announced a
  // channel.
  EXPECT_TRUE(channels.items().empty());
  setText("label", "good");
  barrier();
  EXPECT_EQ(itemValues.items(), std::vector<int32_t>{250000});
  EXPECT_EQ(antennas.items(), (std::vector<std::string>{"A", "B"}));
  const auto text = logText();
  EXPECT_TRUE(contains(text, "soapy find failed 3 "));
  EXPECT_TRUE(contains(text, "soapy make failed "));
  EXPECT_TRUE(contains(text, "soapy setup  gain range not finite\n"));
  // Exactly one line: the earlier labels must not be reported as found when the last one connects.
  EXPECT_EQ(countOf(text, "soapy make found good\n"), 1u);
}

// ---- Streaming ----

struct toneCase {
  const char* name;
  std::string registry;
  keys device;
  // The format the stream is expected to be set up with, which can differ from the device's own.
  std::string streamFormat;
  // True when samples are expected through read calls, false when they come from the driver's own
  // buffers.
  bool streamReads;
};

// Direct buffers are expected when the device offers them and its format is one the radio knows.
// CU8 is not, so CF32 is read as a stream instead. The spyserver driver is read as CF32 stream in
// spite of its two buffers, and bytes from rtlsdr direct buffers are taken as unsigned.
const std::vector<toneCase> toneCases = {
    {"cs16StreamReads", "vestaradio", {{"format", "CS16"}, {"fullScale", "2048"}}, "CS16", true},
    {"cs8DirectBuffers", "vestaradio", {{"format", "CS8"}, {"fullScale", "128"}, {"direct", "4"}}, "CS8", false},
    {"cf32DirectBuffersWithFaults", "vestaradio",
     {{"format", "CF32"}, {"direct", "2"}, {"timeoutEvery", "3"}, {"errorEvery", "5"}}, "CF32", false},
    {"anUnknownFormatIsReadAsCf32", "vestaradio", {{"format", "CU8"}, {"fullScale", "255"}, {"direct", "2"}}, "CF32",
     true},
    {"spyserverReadsCf32", "spyserver", {{"format", "CS16"}, {"fullScale", "2048"}, {"direct", "2"}}, "CF32", true},
    {"rtlsdrDirectBytesAreUnsigned", "rtlsdr",
     {{"format", "CS8"}, {"fullScale", "128"}, {"direct", "2"}, {"unsignedBytes", "1"}}, "CS8", false},
};

TEST_F(soapyRadio, aChannelHearsTheDevicesToneAtItsFrequencyAndLevel) {
  for (const auto& c : toneCases) {
    keys device = {{"rates", "250000"}, {"ranges", ""}, {"antennas", "A"}, {"gainRange", "0:40"},
                   {"mtu", "1000"}, {"tone", "-23000:0.5"}};
    device.insert(device.end(), c.device.begin(), c.device.end());
    addDevice(c.registry, c.name, device);
  }
  for (const auto& c : toneCases) {
    SCOPED_TRACE(c.name);
    // The log start moves forward for each case, so the access line checked below cannot come from
    // an earlier device.
    logStart = vc::test::libraryLog(log).size();
    channels.clear();
    {
      std::lock_guard<std::mutex> l(iqLock);
      iqBlocks.clear();
    }
    create();
    // The gain and the level calibration almost cancel: 6 dB divides the level by about 1.995 and
    // the calibration doubles it. The expected amplitude is 0.5 x 0.1 x 0.5012 x 2, about 0.0501.
    setInt("SoapyRadio_setrxGain", 6);
    fn<void(void*, double)>("Radio_setrxLevelCalibration")(h, 2.0);
    fn<void(void*, bool)>("SoapyRadio_setagc")(h, false);
    // One part in a million is 7 Hz at 7.1 MHz, enough to change the whole number in the device's
    // tuning call.
    fn<void(void*, double)>("SoapyRadio_setfrequencyCalibration")(h, 1.0 + 1e-6);
    connect(c.registry, c.name);
    void* channel = listenAndStart(7100000);
    // Four blocks, so that the third one read below is sure to exist.
    ASSERT_TRUE(awaitMoreBlocks(4));
    stop();
    barrier();
    iqBlock block;
    {
      std::lock_guard<std::mutex> l(iqLock);
      block = iqBlocks.at(2);
    }
    EXPECT_EQ(block.rate, 250000);
    // The device delivers at most 1000 samples at a time, so a block of 4096 shows that reads are
    // gathered into chunks of a fixed size.
    EXPECT_EQ(block.samples.size(), 4096u);

    vc::test::pythonOracle oracle;
    oracle.input(block.samples);
    oracle.input(std::vector<double>{static_cast<double>(block.rate)});
    // The frequency comes from the average phase step between neighbouring samples: -23000 Hz at
    // 250000 samples a second is about -0.578 radians. The amplitude is the block's correlation
    // with a pure tone of that frequency, divided by its length.
    const auto fit = oracle.run(
        "x = loadc(0); rate = load(1)[0]\n"
        "f = np.angle(np.sum(x[1:] * np.conj(x[:-1]))) * rate / (2 * np.pi)\n"
        "n = np.arange(len(x))\n"
        "a = np.abs(np.vdot(np.exp(2j * np.pi * f * n / rate), x)) / len(x)\n"
        "save([f, a])");
    EXPECT_NEAR(fit.at(0), -23000.0, 0.5);
    // 0.5 of full scale, x 10 / 10^(6/20) x 0.01 x 2.
    EXPECT_NEAR(fit.at(1), 0.5 * 0.1 * std::pow(10.0, -6.0 / 20.0) * 2.0, 2e-4);

    // The device was tuned to the chunk's centre times the calibration, with the radio's gain.
    const auto lines = callLines(c.name);
    // Computed from the centre delivered with the block, because the radio chooses the centre
    // itself. The calibration changes only what the device is told.
    const std::string tuned = "setFrequency RF " + std::to_string(std::llround(block.centre * (1.0 + 1e-6)));
    EXPECT_NE(std::find(lines.begin(), lines.end(), tuned), lines.end()) << tuned;
    EXPECT_NE(std::find(lines.begin(), lines.end(), "setupStream " + c.streamFormat + " channels 1"), lines.end());
    EXPECT_NE(std::find(lines.begin(), lines.end(), "setGain 6"), lines.end());
    // The device writes this line when a buffer is taken before the last one is given back.
    EXPECT_EQ(std::count(lines.begin(), lines.end(), "acquired twice"), 0);
    EXPECT_EQ(lines.back(), "unmake");
    const auto text = logText();
    EXPECT_TRUE(contains(text, c.streamReads ? "soapy using stream access\n" : "soapy using buffer access\n"));

    // Released and forgotten before the radio, so that the next case starts with an empty channel
    // list.
    fn<void(void*)>("vtrx_release")(channel);
    channels.clear();
    release(h);
    h = nullptr;
  }
}

// The full call list at a start is compared first. Then each change made while streaming is
// checked on its own, and at the end the calls that must leave the device alone.
TEST_F(soapyRadio, everyChangeReachesTheDevice) {
  keys device = plainDevice;
  device.insert(device.end(), {{"ranges", "48000:1000000"},
                               {"gains", "LNA:-5:30,VGA:0:10"},
                               {"gainRange", "-10:40"},
                               {"gainMode", "1"},
                               {"dcOffset", "1"},
                               {"iqBalance", "1"},
                               {"setting0", "agc|false|AGC|automatic gain||0|0|1|0"},
                               {"setting1", "bias|0|Bias|bias tee||1|0|1|1"}});
  addDevice("vestaradio", "dev", device);
  create();
  // The automatic gain is on unless switched off, and its steps would add setGain lines to the
  // exact lists below.
  fn<void(void*, bool)>("SoapyRadio_setagc")(h, false);
  connect("vestaradio", "dev");
  // The first rate offered is the one SampleRate holds: nothing to publish.
  ASSERT_TRUE(sampleRateValues.items().empty());
  ASSERT_EQ(minGains.items(), std::vector<int32_t>{-5});
  ASSERT_EQ(maxGains.items(), std::vector<int32_t>{45});
  ASSERT_TRUE(gains.items().empty());
  // Changes made while stopped: only the setting changed last is written at the start.
  fn<void(void*, int32_t, const char*)>("SoapyRadio_ChangeSetting")(h, 0, "true");
  fn<void(void*, int32_t, const char*)>("SoapyRadio_ChangeSetting")(h, 1, "1");
  fn<void(void*, int32_t, const char*)>("SoapyRadio_ChangeSetting")(h, 2, "nothing");
  fn<void(void*, int32_t, const char*)>("SoapyRadio_ChangeSetting")(h, -1, "nothing");
  void* channel = listenAndStart(7100000);
  ASSERT_TRUE(awaitMoreBlocks(2));
  std::vector<std::string> lines = callLines("dev");
  // The gain offset: -10 - (-5 + 0) = -5; rxGain 0 is written as -5. SoapySDR 0.8 passes the
  // automatic IQ-balance mode on as a balance of 1.
  const std::vector<std::string> opening = {"make",        "unmake",      "make", "setSampleRate 48000",
                                            lines.at(4),   "setGain -5",  "setAntenna A",
                                            "setDCOffsetMode 1", "setIQBalance 1 0", "setGainMode 0",
                                            "setupStream CS16 channels 1", "activateStream", "setGain -5"};
  // Checked first, because the iterator range below must not run past the end.
  ASSERT_GE(lines.size(), opening.size());
  EXPECT_EQ(std::vector<std::string>(lines.begin(), lines.begin() + static_cast<long>(opening.size())), opening);
  EXPECT_TRUE(lines.at(4).starts_with("setFrequency RF "));
  EXPECT_TRUE(awaitCall("dev", "writeSetting bias 1"));
  // The bias change came last among the valid ones. The indexes 2 and -1 after it are refused and
  // must not displace it.
  EXPECT_EQ(countOf(vc::test::readFile(calls("dev")), "writeSetting"), 1u);
  EXPECT_TRUE(contains(logText(), "soapy ChangeSetting index 2 outside 2 settings\n"));
  EXPECT_TRUE(contains(logText(), "soapy ChangeSetting index -1 outside 2 settings\n"));

  struct change {
    const char* what;
    std::function<void()> make;
    // Empty for changes that retune the device: there the frequency is not fixed, and only the
    // kind of call is checked.
    std::vector<std::string> expected;
  };
  // For this driver a new rate stops and restarts the stream around the change. A gain of 12 is
  // written with the offset of -5, so the device gets 7.
  const std::vector<change> changes = {
      {"rate", [&] { setInt("Radio_setSampleRate", 96000); }, {"deactivateStream", "setSampleRate 96000", "activateStream"}},
      {"gain", [&] { setInt("SoapyRadio_setrxGain", 12); }, {"setGain 7"}},
      {"antenna", [&] { setText("antenna", "B"); }, {"setAntenna B"}},
      {"setting", [&] { fn<void(void*, int32_t, const char*)>("SoapyRadio_ChangeSetting")(h, 0, "true"); },
       {"writeSetting agc true"}},
      {"calibration", [&] { fn<void(void*, double)>("SoapyRadio_setfrequencyCalibration")(h, 2.0); }, {}},
      {"vfo", [&] { fn<void(void*, int64_t)>("vtrx_setvfo")(channel, 14200000); }, {}},
  };
  for (const auto& c : changes) {
    SCOPED_TRACE(c.what);
    // Taken before the change, so everything from this index on is its effect.
    const std::size_t before = callLines("dev").size();
    c.make();
    barrier();
    if (c.expected.empty()) {
      ASSERT_TRUE(eventually([&] { return callLines("dev").size() > before; }));
      const auto now = callLines("dev");
      EXPECT_TRUE(now.at(before).starts_with("setFrequency RF ")) << now.at(before);
      continue;
    }
    // Waits for the expected number of lines and then compares everything that came, so an extra
    // call fails the test as well.
    ASSERT_TRUE(eventually([&] { return callLines("dev").size() >= before + c.expected.size(); }));
    const auto now = callLines("dev");
    EXPECT_EQ(std::vector<std::string>(now.begin() + static_cast<long>(before), now.end()), c.expected);
  }
  // The chunks go on at the new rate.
  {
    // Without this the store would stay full of blocks from the old rate, since nothing is added
    // beyond keptBlocks.
    std::lock_guard<std::mutex> l(iqLock);
    iqBlocks.clear();
  }
  ASSERT_TRUE(awaitMoreBlocks(2));
  {
    std::lock_guard<std::mutex> l(iqLock);
    EXPECT_EQ(iqBlocks.back().rate, 96000);
  }
  // Stored-only members, agc and Distroy reach no device call while the stream goes on.
  const std::size_t before = callLines("dev").size();
  fn<void(void*, bool)>("SoapyRadio_setagc")(h, true);
  setInt("SoapyRadio_setrxIFGain", 20);
  setInt("SoapyRadio_setmaxRxIFGain", 30);
  setText("SoapyArgs", "driver=other");
  // Should this callback ever run, it would leave its mark in antennas, which the last check of
  // the test compares.
  fn<void(void*, void (*)())>("SoapyRadio_bindsamplerateAdded")(h, [] { antennas.add("samplerateAdded"); });
  fn<void(void*)>("SoapyRadio_Distroy")(h);
  barrier();
  // Three more blocks prove that the stream is still running, so the unchanged call count is not
  // just a stopped thread.
  ASSERT_TRUE(awaitMoreBlocks(3));
  EXPECT_EQ(callLines("dev").size(), before);
  stop();
  barrier();
  EXPECT_EQ(callLines("dev").back(), "unmake");
  EXPECT_EQ(antennas.items(), (std::vector<std::string>{"A", "B"}));
}

// The other side of the rate change above: for this driver no deactivateStream comes before
// setSampleRate. The three calls after it belong to the stop.
TEST_F(soapyRadio, anRtlsdrChangesItsRateWithoutStoppingTheStream) {
  keys device = plainDevice;
  device.push_back({"rates", "250000,1024000"});
  addDevice("rtlsdr", "dongle", device);
  create();
  fn<void(void*, bool)>("SoapyRadio_setagc")(h, false);
  connect("rtlsdr", "dongle");
  listenAndStart(7100000);
  ASSERT_TRUE(awaitMoreBlocks(2));
  const auto before = callLines("dongle").size();
  setInt("Radio_setSampleRate", 1024000);
  ASSERT_TRUE(awaitCall("dongle", "setSampleRate 1024000"));
  stop();
  barrier();
  const auto lines = callLines("dongle");
  EXPECT_EQ(std::vector<std::string>(lines.begin() + static_cast<long>(before), lines.end()),
            (std::vector<std::string>{"setSampleRate 1024000", "deactivateStream", "closeStream", "unmake"}));
}

TEST_F(soapyRadio, aHundredStartsAndStopsLeaveNoThreadOrDeviceBehind) {
  addDevice("vestaradio", "dev", plainDevice);
  create();
  connect("vestaradio", "dev");
  listenAndStart(7100000);
  ASSERT_TRUE(awaitMoreBlocks(1));
  stop();
  barrier();
  const int threads = threadCount();
  // Each round waits for a block, so the thread has really run before it is stopped. No barrier
  // stands between a stop and the next start: the radio has to keep them in order.
  for (int i = 0; i < 100; ++i) {
    start();
    ASSERT_TRUE(awaitMoreBlocks(1)) << i;
    stop();
  }
  barrier();
  EXPECT_TRUE(eventually([&] { return threadCount() <= threads; }));
  const std::string text = vc::test::readFile(calls("dev"));
  // "make" is also found inside "unmake", so the first count holds both. With 102 of each it is
  // 204, and 204 - 102 = 102.
  EXPECT_EQ(countOf(text, "make\n") - countOf(text, "unmake\n"), countOf(text, "unmake\n"));
  // One for the connection, one for the first cycle and one hundred for the loop. The connection
  // opens no stream, so closeStream is one fewer.
  EXPECT_EQ(countOf(text, "unmake\n"), 102u);
  EXPECT_EQ(countOf(text, "closeStream\n"), 101u);
  EXPECT_FALSE(contains(logText(), "soapy stop"));
}

struct faultCase {
  const char* name;
  keys device;
  // How far the thread got decides what is undone: without a stream there is only unmake, and a
  // stream that was not activated is closed without being deactivated first.
  std::vector<std::string> lastCalls;
  const char* logLine;
};

const std::vector<faultCase> faultCases = {
    {"setupFails", {{"failSetup", "1"}}, {"setupStream CS16 channels 1", "unmake"}, "soapy setupStream failed "},
    {"activationFails", {{"failActivate", "1"}}, {"activateStream", "closeStream", "unmake"},
     "soapy Activate stream err "},
    // An MTU of 0 would read nothing forever: the thread ends as after an exception.
    {"anMtuOfZero", {{"mtu", "0"}}, {"activateStream", "closeStream", "unmake"},
     "soapy thread  stream MTU 0 unusable\n"},
};

// No channel is added and no block awaited, since these devices stream nothing. The test follows
// the thread by the device's calls alone.
TEST_F(soapyRadio, aThreadThatEndsByItselfGivesTheDeviceBackAndWaitsForAStop) {
  for (const auto& c : faultCases) {
    keys device = plainDevice;
    device.insert(device.end(), c.device.begin(), c.device.end());
    addDevice("vestaradio", c.name, device);
  }
  for (const auto& c : faultCases) {
    SCOPED_TRACE(c.name);
    channels.clear();
    create();
    connect("vestaradio", c.name);
    start();
    // The first unmake belongs to the connection, the second to the thread that gave up.
    ASSERT_TRUE(awaitCall(c.name, "unmake", 2));
    auto lines = callLines(c.name);
    ASSERT_GE(lines.size(), c.lastCalls.size());
    EXPECT_EQ(std::vector<std::string>(lines.end() - static_cast<long>(c.lastCalls.size()), lines.end()), c.lastCalls);
    EXPECT_TRUE(contains(logText(), c.logLine));
    // Until it is stopped the radio does not start again.
    start();
    barrier();
    // Still two, so the second start did not open the device again.
    EXPECT_EQ(countOf(vc::test::readFile(calls(c.name)), "unmake\n"), 2u);
    stop();
    barrier();
    // Counted after a whole cycle: a channel's sound device may have started threads of its own.
    const int threads = threadCount();
    start();
    // After the stop a start works once more: the device is opened, fails in the same way and is
    // given back a third time.
    ASSERT_TRUE(awaitCall(c.name, "unmake", 3));
    stop();
    barrier();
    EXPECT_TRUE(eventually([&] { return threadCount() <= threads; }));
    // A started radio can announce a channel even though the test added none, so what has come is
    // released before the radio.
    for (void* ch : channels.items()) fn<void(void*)>("vtrx_release")(ch);
    channels.clear();
    release(h);
    h = nullptr;
  }
}

TEST_F(soapyRadio, readsThatAllFailArePacedAndLoggedOncePerRun) {
  keys flaky = plainDevice;
  // Reads from number 20 up to 60 fail, which makes the forty named in both the device's line and
  // the log.
  flaky.push_back({"failReads", "20:60"});
  addDevice("vestaradio", "flaky", flaky);
  keys gone = plainDevice;
  // The end lies far beyond what the test can reach, so the reads do not recover.
  gone.push_back({"failReads", "20:2000000000"});
  addDevice("vestaradio", "gone", gone);
  create();
  connect("vestaradio", "flaky");
  listenAndStart(7100000);
  // The device's own clock: forty reads that fail at once took the pauses between them.
  std::string ran;
  ASSERT_TRUE(eventually([&] {
    for (const auto& line : callLines("flaky"))
      if (line.starts_with("reads failed 40 in ")) ran = line;
    return !ran.empty();
  }));
  // Without pauses, forty reads that fail at once would give a figure near zero.
  EXPECT_GE(std::stol(ran.substr(std::string("reads failed 40 in ").size())), 1000) << ran;
  ASSERT_TRUE(awaitMoreBlocks(2));
  // Blocks read before the failures may still be on their way to the front end, so the line of
  // the first good read after them is waited for, and then it is the only one.
  const std::string line = "soapy 40 reads failed, the last with STREAM_ERROR\n";
  EXPECT_TRUE(eventually([&] { return countOf(logText(), line) >= 1; }));
  EXPECT_EQ(countOf(logText(), line), 1u);
  stop();
  barrier();
  for (void* ch : channels.items()) fn<void(void*)>("vtrx_release")(ch);
  channels.clear();
  release(h);
  // A device gone for good: a stop still ends the thread at once, and the run is logged then.
  create();
  connect("vestaradio", "gone");
  listenAndStart(7100000);
  ASSERT_TRUE(awaitCall("gone", "reads failing"));
  stop();
  barrier();
  ASSERT_TRUE(awaitCall("gone", "unmake", 2));
  // Matched without the number, because how many reads of the second device fail before the stop
  // is not fixed. Two lines are one for each device.
  EXPECT_TRUE(eventually([&] { return countOf(logText(), " reads failed, the last with STREAM_ERROR\n") == 2; }));
}

TEST_F(soapyRadio, aRadioReleasedWhileStreamingStopsAndGivesTheDeviceBack) {
  addDevice("vestaradio", "dev", plainDevice);
  create();
  connect("vestaradio", "dev");
  void* channel = listenAndStart(7100000);
  ASSERT_TRUE(awaitMoreBlocks(2));
  // Counted after a whole cycle: a channel's sound device may have started threads of its own.
  stop();
  barrier();
  // The baseline is taken with the radio stopped, after its first full cycle, so the second run's
  // thread must be gone for the count to come back to it.
  const int threads = threadCount();
  start();
  ASSERT_TRUE(awaitMoreBlocks(2));
  // The channel is released while blocks are still arriving, and the radio follows without a stop:
  // its release alone has to end the stream.
  fn<void(void*)>("vtrx_release")(channel);
  channels.clear();
  release(h);
  h = nullptr;
  ASSERT_TRUE(lib.pumpUntil([] { return deleted.size() == 1; }));
  // One for the connection, one for the first cycle and one for the stream ended by the release.
  ASSERT_TRUE(awaitCall("dev", "unmake", 3));
  EXPECT_TRUE(eventually([&] { return threadCount() <= threads; }));
  EXPECT_EQ(callLines("dev").back(), "unmake");
}

TEST_F(soapyRadio, aSampleRateOfZeroStreamsWithoutMeasuring) {
  keys device = plainDevice;
  device.push_back({"pace", "0"});
  addDevice("vestaradio", "dev", device);
  create();
  connect("vestaradio", "dev");
  listenAndStart(7100000);
  ASSERT_TRUE(awaitMoreBlocks(2));
  // Zero is not among the offered rates, yet it is passed on to the device. The stream must go on
  // with it.
  setInt("Radio_setSampleRate", 0);
  ASSERT_TRUE(awaitCall("dev", "setSampleRate 0"));
  // Chunks of the rate 0 arrive: the thread read and delivered after the change.
  ASSERT_TRUE(lib.pumpUntil([] { return iqCount > 0 && iqRateZero.load(); }, std::chrono::seconds(30)));
  stop();
  barrier();
  EXPECT_EQ(callLines("dev").back(), "unmake");
}

// The automatic gain is left on here. A level of 0.97 takes the gain down from 3, and 0.3 takes it
// up from 37. Both end at a limit of the range 0 to 40, where the steps must stop.
TEST_F(soapyRadio, theLevelDrivenGainStepsStayInsideTheRange) {
  struct gainCase {
    const char* level;
    int32_t from;
    std::vector<int32_t> steps;
  };
  const std::vector<gainCase> cases = {{"0.97", 3, {2, 1, 0}}, {"0.3", 37, {38, 39, 40}}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.level);
    keys device = plainDevice;
    // Appended after the tone and the format of plainDevice, so these two values count.
    device.push_back({"tone", std::string("1000:") + c.level});
    device.push_back({"format", "CF32"});
    const std::string label = std::string("level") + c.level;
    addDevice("vestaradio", label, device);
    gains.clear();
    create();
    setInt("SoapyRadio_setrxGain", c.from);
    connect("vestaradio", label);
    listenAndStart(7100000);
    ASSERT_TRUE(lib.pumpUntil([&] { return gains.size() >= c.steps.size(); }, std::chrono::seconds(30)));
    // Beyond the range nothing more is published: three more windows of 200 ms (about 12 chunks
    // of 4096 samples each) pass without a step.
    ASSERT_TRUE(awaitMoreBlocks(40));
    // Static, so that the callback can reach it without a capture. It therefore outlives one case
    // and is cleared for the next.
    static Recorder<double> peaks;
    peaks.clear();
    fn<void(void*, void (*)(double))>("SoapyRadio_bindadcPeak")(h, [](double p) { peaks.add(p); });
    stop();
    barrier();
    ASSERT_EQ(peaks.size(), 1u);
    EXPECT_EQ(gains.items(), c.steps);
    const std::string text = vc::test::readFile(calls(label));
    // This device names no gain elements and its range starts at 0, so there is no offset and the
    // device gets the published number itself.
    for (int32_t g : c.steps) EXPECT_TRUE(contains(text, "setGain " + std::to_string(g) + "\n")) << g;
    // The largest in-phase sample of a 1 kHz tone at 250 kHz lies within 1e-4 of its amplitude.
    for (double p : peaks.items()) EXPECT_NEAR(p, std::stod(c.level), 1e-3);
    for (void* ch : channels.items()) fn<void(void*)>("vtrx_release")(ch);
    channels.clear();
    release(h);
    h = nullptr;
  }
}

// In process, where the radio's run flag is visible: the device is released only once the
// stop has cleared it, so the thread finds the stop when its activation returns.
TEST(soapyRadioInProcess, aStopDuringTheDevicesActivationEndsTheThread) {
  vc::test::tempFolder folder;
  fs::create_directory(folder / "root");
  fs::create_directory(folder / "modules");
  fs::copy_file(VESTA_SOAPY_TEST_MODULE, folder / "modules/libvestaRadio.so");
  setenv("SOAPY_SDR_ROOT", (folder / "root").c_str(), 1);
  setenv("SOAPY_SDR_PLUGIN_PATH", (folder / "modules").c_str(), 1);
  setenv("VESTA_SOAPY_TEST_DEVICES", (folder / "devices.txt").c_str(), 1);
  const std::string callFile = folder / "calls.txt";
  {
    std::ofstream d(folder / "devices.txt");
    // The device's activation waits for the file named "go", which gives the test control over the
    // moment it returns.
    d << "libvestaRadio.so\tvestaradio\tlabel=dev\tcalls=" << callFile << "\trates=250000\tranges=\tgainRange=0:40"
      << "\tformat=CS16\tfullScale=2048\tmtu=1024\ttone=1000:0.5\tholdActivate=" << (folder / "go") << "\n";
  }
  auto calls = [&] {
    std::vector<std::string> lines;
    std::ifstream in(callFile);
    for (std::string l; std::getline(in, l);) lines.push_back(l);
    return lines;
  };
  // Another test of the same process may have loaded the library, whose logger then holds the
  // process's one logger name.
  spdlog::drop("vc");
  vc::initLibrary(vc::test::tempLogPathForUnit("soapyRadio").c_str(), 1);
  auto radio = std::make_shared<vc::SoapyRadio>(vc::globalSyncTask());
  // The work is queued on the radio, as the exported functions would do it, so the start below
  // finds the connection already made.
  radio->queueSeqItem("test.connect", [radio] {
    radio->driver.clientSet("vestaradio");
    radio->label.clientSet("dev");
  });
  radio->queueSeqItem("Radio.start()", [radio] { radio->start(); });
  // Only from this line on is the radio's thread known to be inside the activation.
  ASSERT_TRUE(eventually([&] {
    const auto l = calls();
    return std::find(l.begin(), l.end(), "activate waiting") != l.end();
  }));
  // The stop is queued and not called here, because it waits for a thread that is itself waiting
  // for the file. Called directly it would never return, as the file is created further down by
  // this same thread.
  std::promise<void> stopped;
  radio->queueSeqItem("Radio.stop()", [radio, &stopped] {
    radio->stop();
    stopped.set_value();
  });
  // The file may appear only after the flag is cleared. Otherwise the activation could return
  // first, and the loop would run at least once.
  ASSERT_TRUE(eventually([&] { return !radio->streaming(); }));
  std::ofstream(folder / "go");
  // The promise is set after stop has returned, so the device's last calls are in the file when it
  // is read next. The wait also keeps the promise alive for the queued work that refers to it.
  stopped.get_future().wait();
  const auto lines = calls();
  // Activated, then closed at once: no pass of the loop ran.
  EXPECT_EQ(std::vector<std::string>(lines.end() - 5, lines.end()),
            (std::vector<std::string>{"activate waiting", "setGain 0", "deactivateStream", "closeStream", "unmake"}));
}

}  // namespace
