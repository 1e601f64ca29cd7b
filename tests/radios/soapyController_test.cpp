// SoapyController through the C interface, against the real SoapySDR 0.8 library with a device
// module of our own. SOAPY_SDR_ROOT names an empty folder, so no installed module is seen; the
// devices the library enumerates are checked independently with SoapySDRUtil --find.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <map>
#include <string>
#include <vector>

#include "discoveryHarness.h"
#include "files.h"
#include "frontend.h"

namespace {

namespace fs = std::filesystem;
using vc::test::contains;
using vc::test::Library;
using vc::test::Recorder;

using device = std::map<std::string, std::string>;

// The C binding takes a plain function pointer with no context argument, so announcements land in
// this recorder at namespace scope; the fixture's SetUp clears it between tests.
Recorder<std::string> radios;
void onRadio(const char* text) { radios.add(text); }

// What SoapySDRUtil --find lists, in its order.
std::vector<device> soapyUtilFind() {
  // An empty result can mean that popen failed, that the tool is missing or that it found nothing.
  // Callers therefore assert the size before they rely on the list.
  std::vector<device> found;
  // The child inherits the plugin path and device list, so it sees the same modules.
  // VESTA_SOAPY_TEST_LOADS is removed for it, because its own loads would otherwise mix in
  // loads.txt with those of the library under test.
  FILE* p = popen("env -u VESTA_SOAPY_TEST_LOADS SoapySDRUtil --find 2>/dev/null", "r");
  if (!p) return found;
  std::string line;
  // Reading by character puts no limit on line length, which the label of 100000 characters needs.
  // A last line without a newline would be dropped.
  for (int c; (c = std::fgetc(p)) != EOF;) {
    if (c != '\n') {
      line += static_cast<char>(c);
      continue;
    }
    if (line.starts_with("Found device"))
      found.emplace_back();
    else if (line.starts_with("  ") && !found.empty()) {
      // For "  label = A" the separator is at 7, so the key is the 5 characters from 2 and the
      // value starts at 10. Searching from 2 also accepts an empty key: "   = empty" gives eq 2
      // and key "". A value may itself contain " = ", since the first match splits.
      const auto eq = line.find(" = ", 2);
      if (eq != std::string::npos) found.back()[line.substr(2, eq - 2)] = line.substr(eq + 3);
    }
    line.clear();
  }
  pclose(p);
  return found;
}

// Fixture with a private module folder and device list for each test. Modules, devices and
// environment changes must be in place before discover(), and a test that creates h releases it
// itself, as there is no TearDown.
class soapyDiscovery : public ::testing::Test {
 protected:
  void SetUp() override {
    fs::create_directory(folder / "root");
    fs::create_directory(folder / "modules");
    setenv("SOAPY_SDR_ROOT", (folder / "root").c_str(), 1);
    setenv("SOAPY_SDR_PLUGIN_PATH", (folder / "modules").c_str(), 1);
    setenv("VESTA_SOAPY_TEST_DEVICES", (folder / "devices.txt").c_str(), 1);
    setenv("VESTA_SOAPY_TEST_LOADS", (folder / "loads.txt").c_str(), 1);
    // Creates the list empty; addDevice then appends to it.
    std::ofstream(folder / "devices.txt");
    radios.clear();
    log = vc::test::tempLogPath("soapy");
    // Several tests count exact log lines, so text left by an earlier run must go.
    std::remove(log.c_str());
  }

  // A copy of the test module; path is relative to the folder.
  std::string addModule(const std::string& path) {
    const std::string target = folder / path;
    fs::create_directories(fs::path(target).parent_path());
    // copy_file throws if the target exists, so a path can be added once per test.
    fs::copy_file(VESTA_SOAPY_TEST_MODULE, target);
    return target;
  }
  // Appends one tab-separated line, such as "libvestaDevices.so", "rtlsdr", "label=A", "serial=1".
  // The module is named by file name, not path, and a tab or newline inside a value would break
  // the format.
  void addDevice(const std::string& module, const std::string& registry, const device& pairs) {
    std::ofstream out(folder / "devices.txt", std::ios::app);
    out << module << '\t' << registry;
    for (const auto& [k, v] : pairs) out << '\t' << k << '=' << v;
    out << '\n';
  }
  std::vector<std::string> loadedModules() const {
    std::vector<std::string> lines;
    // If the file was not created, the stream fails to open and the list is empty, which is what
    // the test with every module excluded expects.
    std::ifstream in(folder / "loads.txt");
    for (std::string l; std::getline(in, l);) lines.push_back(l);
    return lines;
  }

  // Binds before any discovery, because an announcement made without a callback is lost and not
  // repeated later.
  void start() {
    lib.init(log, 1);
    h = create();
    bindNewRadio(h, onRadio);
  }
  // The export queues its work; settle waits for it, so the recorder and the log can be read
  // afterwards.
  void discover() {
    discoverExport(h);
    vc::test::settle(lib, h);
  }

  vc::test::tempFolder folder;
  std::string log;
  Library lib;
  // These initialisers call lib.sym, so they must stay declared below lib.
  void* (*create)() = lib.sym<void*()>("SoapyController_create");
  void (*release)(void*) = lib.sym<void(void*)>("SoapyController_release");
  void (*bindNewRadio)(void*, void (*)(const char*)) =
      lib.sym<void(void*, void (*)(const char*))>("SoapyController_bindnewRadio");
  void (*discoverExport)(void*) = lib.sym<void(void*)>("SoapyController_Discover");
  void* h = nullptr;
};

// One row of the table: the arguments the module reports, the name it registers under, which the
// library returns as driver, and the text due at the callback.
struct announcement {
  device pairs;
  std::string registry;
  const char* expected;  // null: not announced
};

TEST_F(soapyDiscovery, announcesEachUsableDeviceAsDriverLabelSerialInTheLibrarysOrder) {
  const std::string longLabel(100000, 'L');
  const std::vector<announcement> cases = {
      {{{"label", "A"}, {"serial", "1"}}, "rtlsdr", "rtlsdr~A~1"},
      {{{"label", "B"}, {"uri", "usb:2"}}, "rtlsdr", "rtlsdr~B~usb:2"},
      {{{"label", "C"}}, "rtlsdr", nullptr},
      {{{"device", "Dev"}, {"label", "Lab"}, {"serial", "4"}}, "rtlsdr", "rtlsdr~Lab~4"},
      {{{"device", "OnlyDev"}, {"serial", "5"}}, "rtlsdr", "rtlsdr~OnlyDev~5"},
      {{{"label", ""}, {"serial", "6"}}, "rtlsdr", nullptr},
      {{{"device", "D"}, {"label", ""}, {"serial", "7"}}, "rtlsdr", nullptr},
      {{{"serial", "8"}}, "rtlsdr", nullptr},
      {{{"label", "Q"}, {"serial", "??"}}, "rtlsdr", nullptr},
      {{{"label", "Q"}, {"serial", "??"}, {"uri", "net:10"}}, "rtlsdr", "rtlsdr~Q~net:10"},
      {{{"label", "L~x"}, {"serial", "11"}, {"~", "odd"}, {"Driver", "other"}, {"", "empty"}}, "rtlsdr",
       "rtlsdr~L~x~11"},
      {{{"label", longLabel}, {"serial", "12"}}, "rtlsdr", nullptr},  // expected text set below
      {{{"label", "E"}, {"serial", ""}}, "rtlsdr", "rtlsdr~E~"},
      {{{"label", "mic"}, {"serial", "20"}}, "audio", nullptr},
      {{{"label", "rsp"}, {"serial", "21"}}, "sdrplay", nullptr},
      {{{"label", "x"}, {"serial", "22"}}, "Audio", "Audio~x~22"},
      {{{"label", "y"}, {"serial", "23"}}, "SDRplay", "SDRplay~y~23"},
      {{{"label", "z"}, {"serial", "24"}}, "myaudio", "myaudio~z~24"},
      {{{"label", "w"}, {"serial", "25"}}, "sdrplay2", "sdrplay2~w~25"},
  };
  addModule("modules/libvestaDevices.so");
  std::map<std::string, std::string> expectedByCase;
  for (std::size_t i = 0; i < cases.size(); ++i) {
    device pairs = cases[i].pairs;
    // The row index travels with the device as an extra argument, so a listed device can be traced
    // to its row whatever order the library uses.
    pairs["case"] = std::to_string(i);
    addDevice("libvestaDevices.so", cases[i].registry, pairs);
    if (cases[i].expected) expectedByCase[std::to_string(i)] = cases[i].expected;
  }
  // The key is the row's index, not its serial: the long label is row 11 with serial 12. Inserting
  // a row above it means changing this key.
  expectedByCase["11"] = "rtlsdr~" + longLabel + "~12";

  // The library reports what the module was given, with the registry entry as driver.
  const auto found = soapyUtilFind();
  ASSERT_EQ(found.size(), cases.size());
  std::vector<std::string> expected;
  // Expected texts are gathered in the order the tool lists the devices, since the comparison with
  // the announcements below is ordered.
  for (const auto& d : found) {
    const std::size_t i = std::stoul(d.at("case"));
    ASSERT_LT(i, cases.size());
    EXPECT_EQ(d.at("driver"), cases[i].registry);
    if (expectedByCase.count(d.at("case"))) expected.push_back(expectedByCase[d.at("case")]);
  }

  start();
  discover();
  EXPECT_EQ(radios.items(), expected);
  const auto text = vc::test::libraryLog(log);
  EXPECT_TRUE(contains(text, "soapy found label L~x\n"));
  EXPECT_TRUE(contains(text, "soapy found ~ odd\n"));
  // The two spaces surround an empty key: pairs are logged even when they play no part in the
  // announcement.
  EXPECT_TRUE(contains(text, "soapy found  empty\n"));
  EXPECT_TRUE(contains(text, "soapy found driver rtlsdr\n"));
  release(h);
}

// The match is case-sensitive, on "audio" and "sdrPlay", and covers the folder as well as the file
// name: libAUDIO.so and libsdrplay.so load, audio/libvestaInFolder.so does not. The temporary
// folder's own path must therefore contain neither word.
TEST_F(soapyDiscovery, modulePathsWithAudioOrSdrPlayAreListedButNotLoaded) {
  struct moduleCase {
    std::string path;
    bool loaded;
  };
  const std::vector<moduleCase> modules = {
      {"modules/libvestaPlain.so", true},        {"modules/libaudioThing.so", false},
      {"modules/libThingsdrPlay.so", false},     {"modules/libAUDIO.so", true},
      {"modules/libSDRPLAY.so", true},           {"modules/libsdrplay.so", true},
      {"audio/libvestaInFolder.so", false},      {"modules/libAudio.so", true},
  };
  std::vector<std::string> expectedLoads, expectedRadios;
  for (std::size_t i = 0; i < modules.size(); ++i) {
    const std::string path = addModule(modules[i].path);
    const std::string file = fs::path(path).filename();
    // The registry names vesta0 to vesta7 avoid the excluded drivers, so the module path alone
    // decides whether a device is announced.
    addDevice(file, "vesta" + std::to_string(i), {{"label", file}, {"serial", std::to_string(i)}});
    if (modules[i].loaded) expectedLoads.push_back(path);
  }
  setenv("SOAPY_SDR_PLUGIN_PATH", ((folder / "modules") + ":" + (folder / "audio")).c_str(), 1);
  // Every copy works: SoapySDRUtil loads them all.
  ASSERT_EQ(soapyUtilFind().size(), modules.size());

  start();
  discover();
  auto loads = loadedModules();
  // Sorted on both sides, because the order of loading is not what is tested here.
  std::sort(loads.begin(), loads.end());
  std::sort(expectedLoads.begin(), expectedLoads.end());
  EXPECT_EQ(loads, expectedLoads);
  for (std::size_t i = 0; i < modules.size(); ++i)
    if (modules[i].loaded)
      expectedRadios.push_back("vesta" + std::to_string(i) + "~" + fs::path(modules[i].path).filename().string() +
                               "~" + std::to_string(i));
  auto announced = radios.items();
  std::sort(announced.begin(), announced.end());
  std::sort(expectedRadios.begin(), expectedRadios.end());
  EXPECT_EQ(announced, expectedRadios);

  const auto text = vc::test::libraryLog(log);
  // The count includes the three excluded modules; five of the eight are loaded.
  EXPECT_TRUE(contains(text, "soapy modules 8\n"));
  for (const auto& m : modules) {
    const std::string path = folder / m.path;
    EXPECT_TRUE(contains(text, "module found " + path + "\n")) << path;
    EXPECT_EQ(contains(text, "module loaded " + path + "\n"), m.loaded) << path;
  }
  release(h);
}

// SoapySDR 0.8 loads every module itself at the first enumeration of a process that never asked
// for one; with every module excluded, discovery must not enumerate.
TEST_F(soapyDiscovery, whenEveryModuleIsExcludedNothingIsLoadedOrAnnounced) {
  addModule("modules/libaudioOnly.so");
  addModule("modules/libsdrPlayOnly.so");
  addDevice("libaudioOnly.so", "vestaA", {{"label", "a"}, {"serial", "1"}});
  addDevice("libsdrPlayOnly.so", "vestaB", {{"label", "b"}, {"serial", "2"}});
  // Shows that both modules work, so the empty results below come from the exclusion.
  ASSERT_EQ(soapyUtilFind().size(), 2u);
  start();
  discover();
  // The second call checks that the first left nothing behind that would let a later one
  // enumerate.
  discover();
  EXPECT_TRUE(loadedModules().empty());
  EXPECT_TRUE(radios.items().empty());
  EXPECT_EQ(vc::test::countOf(vc::test::libraryLog(log), "soapy discover every module excluded\n"), 2u);
  release(h);
}

TEST_F(soapyDiscovery, logsTheVersionsAndNamesTheFunctionsTheLibraryLacksOnStandardOutput) {
  addModule("modules/libvestaDevices.so");
  addDevice("libvestaDevices.so", "rtlsdr", {{"label", "A"}, {"serial", "1"}});
  start();
  const std::string out = folder / "stdout.txt";
  // Text already buffered must reach the real output before descriptor 1 is switched, or it would
  // end up in the file.
  std::fflush(stdout);
  const int saved = dup(1);
  const int fd = open(out.c_str(), O_CREAT | O_TRUNC | O_WRONLY, 0600);
  dup2(fd, 1);
  discover();
  discover();
  // Flushed again before the descriptor is restored, so that messages still in the buffer go to
  // the file.
  std::fflush(stdout);
  dup2(saved, 1);
  close(fd);
  close(saved);
  // Release 0.8 has neither of these two names of the table; the library is loaded once.
  EXPECT_EQ(vc::test::readFile(out),
            "SoapySDRDevice_getSettingInfoWithKey failed to load\r\n"
            "SoapySDRDevice_getChannelSettingInfoWithKey failed to load\r\n");
  // The second discovery announces the same radio again; repeats are not filtered.
  EXPECT_EQ(radios.items(), (std::vector<std::string>{"rtlsdr~A~1", "rtlsdr~A~1"}));

  const auto text = vc::test::libraryLog(log);
  EXPECT_EQ(vc::test::countOf(text, "soapy discover\n"), 2u);
  EXPECT_EQ(vc::test::countOf(text, "soapy loaded dll libSoapySDR.so.0.8\n"), 1u);
  EXPECT_EQ(vc::test::countOf(text, "soapy ABIVersion 0.8\n"), 2u);
  EXPECT_EQ(vc::test::countOf(text, "soapy APIVersion 0.8.0\n"), 2u);
  EXPECT_EQ(vc::test::countOf(text, "soapy RootPath " + (folder / "root") + "\n"), 2u);
  EXPECT_EQ(vc::test::countOf(text, "soapy modules 1\n"), 2u);
  EXPECT_EQ(vc::test::countOf(text, "soapy found serial 1\n"), 2u);
  release(h);
}

TEST_F(soapyDiscovery, aDiscoverBeforeTheBindingReportsNothingAndSettingsChangeNothing) {
  addModule("modules/libvestaDevices.so");
  addDevice("libvestaDevices.so", "rtlsdr", {{"label", "A"}, {"serial", "1"}});
  lib.init(log, 1);
  h = create();
  discoverExport(h);
  // Lets the discovery finish while no callback is bound. The settle after the binding then shows
  // that nothing is replayed.
  vc::test::settle(lib, h);
  bindNewRadio(h, onRadio);
  vc::test::settle(lib, h);
  EXPECT_TRUE(radios.items().empty());

  // Static, so that the lambdas can use them without a capture and still convert to plain function
  // pointers.
  static Recorder<bool> enables;
  static Recorder<std::string> args;
  lib.sym<void(void*, void (*)(bool))>("SoapyController_bindEnable")(h, [](bool v) { enables.add(v); });
  lib.sym<void(void*, void (*)(const char*))>("SoapyController_bindSoapyArgs")(
      h, [](const char* v) { args.add(v); });
  lib.sym<void(void*, bool)>("SoapyController_setEnable")(h, true);
  // No device here has this driver, so applying the arguments would leave the list empty.
  lib.sym<void(void*, const char*)>("SoapyController_setSoapyArgs")(h, "driver=none");
  discover();
  // A client's set is not echoed, and the arguments do not narrow the search.
  EXPECT_TRUE(enables.items().empty());
  EXPECT_TRUE(args.items().empty());
  EXPECT_EQ(radios.items(), (std::vector<std::string>{"rtlsdr~A~1"}));
  release(h);
}

TEST_F(soapyDiscovery, manyDiscoversQueuedBeforeTheHandleIsReleasedAllComplete) {
  addModule("modules/libvestaDevices.so");
  for (int i = 0; i < 3; ++i) addDevice("libvestaDevices.so", "rtlsdr", {{"label", "A"}, {"serial", std::to_string(i)}});
  start();
  void* other = lib.sym<void*()>("asyncObject_create")();
  constexpr int calls = 20;
  for (int i = 0; i < calls; ++i) discoverExport(h);
  // Released right after queueing, so the discoveries must complete without the caller's handle.
  // From here h cannot be used to wait.
  release(h);
  // The other object shares the global executor: its echo comes after every discovery.
  vc::test::settle(lib, other);
  // Three devices in each of 20 discoveries make 60 announcements.
  EXPECT_EQ(radios.size(), 3u * calls);
  lib.sym<void(void*)>("asyncObject_release")(other);
}

TEST(controller, aBareControllerCanBeCreatedAndReleasedAndQueuesNothing) {
  Library lib;
  const std::string log = vc::test::tempLogPath("controller");
  lib.init(log, 1);
  static Recorder<int32_t> deleted;
  void* c = lib.sym<void*()>("Controller_create")();
  void* other = lib.sym<void*()>("asyncObject_create")();
  // The asyncObject export is used on a Controller handle; the callback must arrive exactly once,
  // with 1, after the release.
  lib.sym<void(void*, void (*)(int32_t))>("asyncObject_bindDeleted")(c, [](int32_t v) { deleted.add(v); });
  lib.sym<void(void*)>("Controller_release")(c);
  vc::test::settle(lib, other);
  EXPECT_EQ(deleted.items(), (std::vector<int32_t>{1}));
  lib.sym<void(void*)>("asyncObject_release")(other);
}

}  // namespace
