// SDRPlayController and its API binding through the C interface, with a stand-in SDRplay API
// library that the binding loads exactly as it would load the vendor's. The load number is
// process-wide: every case runs in a process of its own (ctest), so each starts at load 1.
#include <gtest/gtest.h>

#include <sys/stat.h>

#include <algorithm>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "discoveryHarness.h"
#include "sdrplayFakeControl.h"
#include "files.h"
#include "frontend.h"

namespace {

namespace fs = std::filesystem;
using vc::test::contains;
using vc::test::Library;
using vc::test::Recorder;

Recorder<std::string> radios;
void onRadio(const char* text) { radios.add(text); }
Recorder<int32_t> deletions;

class sdrplayDiscovery : public ::testing::Test {
 protected:
  void SetUp() override {
    for (const char* v : {"VESTA_FAKE_SDRPLAY_DEVICES", "VESTA_FAKE_SDRPLAY_FAIL", "VESTA_FAKE_SDRPLAY_VERSION"})
      unsetenv(v);
    fs::create_directory(folder / "installed");
    fs::create_directory(folder / "data");
    fs::copy_file(VESTA_FAKE_SDRPLAY, installed);
    setenv("VESTACORE_SDRPLAY_API", installed.c_str(), 1);
    setenv("VESTA_FAKE_SDRPLAY_LOG", events.c_str(), 1);
    radios.clear();
    log = vc::test::tempLogPath("sdrplay");
    std::remove(log.c_str());
  }
  // The library starts at the case's first object, after the case has set the environment: no
  // setenv may run while the library's threads do.
  void start() {
    // makeRoot and controller both come through here, so whichever runs first starts the library
    // and the rest return at once. A case may therefore leave out the root object altogether.
    if (started) return;
    started = true;
    lib.init(log, 1);
  }

  // The root object with its data folder, as a front end makes it before any SDRplay object.
  void makeRoot(bool init = true) {
    start();
    root = lib.sym<void*()>("Wireless_create")();
    // Without Wireless_Init the root object exists but has not been given the data folder, a state
    // the cases without a copy folder need.
    if (!init) return;
    lib.sym<void(void*, const char*)>("Wireless_Init")(root, data.c_str());
    vc::test::settle(lib, root);
  }
  // Each call takes the next load number: the first controller of the process uses the installed
  // file, the second copy 2, the third copy 3. The order of these calls is therefore part of what
  // a case tests.
  void* controller() {
    start();
    void* h = lib.sym<void*()>("SDRPlayController_create")();
    lib.sym<void(void*, void (*)(const char*))>("SDRPlayController_bindnewRadio")(h, onRadio);
    return h;
  }
  // Clears the recorder first, so the result holds what was announced during this call. The
  // controllers share that recorder, so discovers whose results must be told apart may not
  // overlap.
  std::vector<std::string> discover(void* h) {
    radios.clear();
    lib.sym<void(void*)>("SDRPlayController_Discover")(h);
    vc::test::settle(lib, h);
    return radios.items();
  }
  // Returns once the controller is gone.
  void destroy(void* h) {
    // The Deleted callback has to be bound before the release, because the handle may not be used
    // afterwards. Clearing the recorder lets the wait look for exactly one notice.
    deletions.clear();
    lib.sym<void(void*, void (*)(int32_t))>("asyncObject_bindDeleted")(h, [](int32_t v) { deletions.add(v); });
    lib.sym<void(void*)>("SDRPlayController_release")(h);
    ASSERT_TRUE(lib.pumpUntil([] { return deletions.size() == 1; }));
  }
  // What the stand-in did, as "<library file> <event>" lines.
  std::vector<std::string> fakeEvents() const {
    std::vector<std::string> lines;
    std::ifstream in(events);
    for (std::string l; std::getline(in, l);) lines.push_back(l);
    return lines;
  }
  // Selects the events of one library file and strips its path: "/t/a.so Open 1" asked for with
  // "/t/a.so" gives "Open 1". The space in the prefix keeps a path from matching a longer one that
  // begins the same way.
  std::vector<std::string> fakeEventsOf(const std::string& file) const {
    std::vector<std::string> mine;
    for (const auto& l : fakeEvents())
      if (l.starts_with(file + " ")) mine.push_back(l.substr(file.size() + 1));
    return mine;
  }
  std::string logText() const { return vc::test::libraryLog(log); }
  std::string copyPath(int k, const std::string& version = "ver3.07") const {
    return data + "/sdrplay/" + version + "/sdrplay_api_i" + std::to_string(k) + ".dll";
  }

  // Must stay ahead of the paths built from it, as members are initialised in declaration order.
  // Destruction runs in reverse, so the folder also outlives the library object.
  vc::test::tempFolder folder;
  const std::string installed = folder / "installed/libsdrplay_api.so.3";
  const std::string data = folder / "data";
  const std::string events = folder / "fake.log";
  std::string log;
  Library lib;
  bool started = false;
  void* root = nullptr;
};

// Two empty reads would compare equal, so empty content counts as a mismatch.
bool sameBytes(const std::string& a, const std::string& b) {
  return vc::test::readFile(a) == vc::test::readFile(b) && !vc::test::readFile(a).empty();
}

// Keeps the permission bits and drops the file type, so that a caller can mask with 022 to look at
// the write bits of group and others.
mode_t modeOf(const std::string& path) {
  struct stat st{};
  stat(path.c_str(), &st);
  return st.st_mode & 0777;
}

TEST_F(sdrplayDiscovery, announcesSerialAndModelOfEachDeviceInTheApisOrderUnderTheDeviceLock) {
  // Each entry is a serial and a hardware version. The list is sorted by neither, so any sorting
  // on the way would show. Version 7 has no model name, and that device is announced by its bare
  // serial.
  setenv("VESTA_FAKE_SDRPLAY_DEVICES", "D3:3,B255:255,A1:1,C2:2,E4:4,F7:7", 1);
  makeRoot();
  void* c = controller();
  EXPECT_EQ(discover(c), (std::vector<std::string>{"D3-RSPduo", "B255-RSP1A", "A1-RSP1", "C2-RSP2", "E4-RSPdx", "F7"}));
  // The version is asked for twice here: once when the first binding loads, and once by the
  // discover ahead of its lock.
  EXPECT_EQ(fakeEventsOf(installed),
            (std::vector<std::string>{"load", "Open 1", "ApiVersion", "ApiVersion", "Lock", "GetDevices", "Unlock"}));
  const auto text = logText();
  EXPECT_TRUE(contains(text, "sdrplay dll loaded\n"));
  for (const char* line : {"sdrplay found hwVer 3 D3-RSPduo\n", "sdrplay found hwVer 255 B255-RSP1A\n",
                           "sdrplay found hwVer 1 A1-RSP1\n", "sdrplay found hwVer 2 C2-RSP2\n",
                           "sdrplay found hwVer 4 E4-RSPdx\n", "sdrplay found hwVer 7 F7\n"})
    EXPECT_TRUE(contains(text, line)) << line;
  destroy(c);
  // Close is a call into the library, so it has to come before the unload.
  const auto after = fakeEventsOf(installed);
  ASSERT_GE(after.size(), 2u);
  EXPECT_EQ(std::vector<std::string>(after.end() - 2, after.end()), (std::vector<std::string>{"Close", "unload"}));
}

TEST_F(sdrplayDiscovery, atMostSixDevicesAndASerialThatFillsItsFieldEndsThere) {
  // The 70 characters are expected to be cut to 64, and of the eight devices listed the last two,
  // G and H, are dropped.
  const std::string longSerial(70, 'S');
  setenv("VESTA_FAKE_SDRPLAY_DEVICES", (longSerial + ":1,B:2,C:3,D:4,E:255,F:1,G:2,H:3").c_str(), 1);
  makeRoot();
  void* c = controller();
  EXPECT_EQ(discover(c),
            (std::vector<std::string>{std::string(64, 'S') + "-RSP1", "B-RSP2", "C-RSPduo", "D-RSPdx", "E-RSP1A", "F-RSP1"}));
}

TEST_F(sdrplayDiscovery, aFailedListingOrVersionQueryIsLoggedAndTheLockIsGivenBack) {
  struct failureCase {
    const char* devices;
    const char* fail;
    std::vector<std::string> announced;
    // Text the log must contain after the discover; null leaves the log unchecked for that row.
    const char* logged;
  };
  // The rows run in turn on one controller. A failed version query or lock does not stop the
  // listing, so A is still announced; a failed GetDevices announces nothing.
  const failureCase cases[] = {
      {"", "", {}, nullptr},
      {"A:1", "GetDevices", {}, "sdrplay_api_GetDevices fake error 1\n"},
      {"A:1", "ApiVersion", {"A-RSP1"}, "sdrplay_api_ApiVersion failed fake error 1\n"},
      {"A:1", "Lock,Unlock", {"A-RSP1"}, nullptr},
  };
  makeRoot();
  void* c = controller();
  for (const auto& fc : cases) {
    // The library's threads already run, so the settings go to the loaded instance through its
    // control table and not through setenv.
    const auto* fake = vc::test::loadedFakeSdrplay(installed, data);
    ASSERT_NE(fake, nullptr);
    fake->setting("VESTA_FAKE_SDRPLAY_DEVICES", fc.devices);
    fake->setting("VESTA_FAKE_SDRPLAY_FAIL", fc.fail);
    std::remove(events.c_str());  // the stand-in opens the file at each event
    EXPECT_EQ(discover(c), fc.announced) << fc.fail;
    // The same sequence holds for every row: whichever call fails, the discover goes on to Unlock.
    EXPECT_EQ(fakeEventsOf(installed), (std::vector<std::string>{"ApiVersion", "Lock", "GetDevices", "Unlock"}))
        << fc.fail;
    if (fc.logged) {
      EXPECT_TRUE(contains(logText(), fc.logged)) << fc.fail;
    }
  }
}

TEST_F(sdrplayDiscovery, aDiscoverBeforeTheBindingReportsNothingAndEnableChangesNothing) {
  setenv("VESTA_FAKE_SDRPLAY_DEVICES", "A:4", 1);
  makeRoot();
  // Created by hand, because controller() would bind the callback before the first Discover.
  void* c = lib.sym<void*()>("SDRPlayController_create")();
  lib.sym<void(void*)>("SDRPlayController_Discover")(c);
  vc::test::settle(lib, c);
  lib.sym<void(void*, void (*)(const char*))>("SDRPlayController_bindnewRadio")(c, onRadio);
  vc::test::settle(lib, c);
  // Binding late does not replay what the earlier discover found.
  EXPECT_TRUE(radios.items().empty());
  // Static storage lets a lambda without captures reach the recorder, and only such a lambda
  // converts to a C function pointer.
  static Recorder<bool> enables;
  lib.sym<void(void*, void (*)(bool))>("SDRPlayController_bindEnable")(c, [](bool v) { enables.add(v); });
  lib.sym<void(void*, bool)>("SDRPlayController_setEnable")(c, true);
  EXPECT_EQ(discover(c), (std::vector<std::string>{"A-RSPdx"}));
  lib.sym<void(void*, bool)>("SDRPlayController_setEnable")(c, false);
  EXPECT_EQ(discover(c), (std::vector<std::string>{"A-RSPdx"}));
  EXPECT_TRUE(enables.items().empty());
}

TEST_F(sdrplayDiscovery, eachLaterBindingLoadsANumberedPrivateCopyOfItsOwn) {
  setenv("VESTA_FAKE_SDRPLAY_DEVICES", "A:255", 1);
  makeRoot();
  void* first = controller();
  void* second = controller();
  // The copy is made when the second controller is created, before any discover.
  ASSERT_TRUE(fs::exists(copyPath(2)));
  EXPECT_TRUE(sameBytes(copyPath(2), installed));
  // Libraries are loaded from below these folders, so neither group nor others may have write
  // permission.
  EXPECT_EQ(modeOf(data + "/sdrplay/ver3.07") & 022, 0u);
  EXPECT_EQ(modeOf(data + "/sdrplay") & 022, 0u);
  EXPECT_EQ(discover(second), (std::vector<std::string>{"A-RSP1A"}));
  destroy(second);
  // Numbers are not reused: the third binding takes 3 although the second is gone.
  void* third = controller();
  EXPECT_TRUE(sameBytes(copyPath(3), installed));
  EXPECT_EQ(discover(third), (std::vector<std::string>{"A-RSP1A"}));
  EXPECT_EQ(discover(first), (std::vector<std::string>{"A-RSP1A"}));

  // Each file is an instance of its own: each counts its first Open as 1, and only the first
  // asked for the version at load.
  const auto two = fakeEventsOf(copyPath(2));
  EXPECT_EQ(two, (std::vector<std::string>{"load", "Open 1", "ApiVersion", "Lock", "GetDevices", "Unlock", "Close",
                                           "unload"}));
  EXPECT_EQ(fakeEventsOf(copyPath(3)),
            (std::vector<std::string>{"load", "Open 1", "ApiVersion", "Lock", "GetDevices", "Unlock"}));
  EXPECT_EQ(fakeEventsOf(installed)[1], "Open 1");
  EXPECT_EQ(vc::test::countOf(logText(), "sdrplay dll loaded\n"), 3u);
  // Load number 1 is the installed file itself, so no copy carries that number.
  EXPECT_FALSE(fs::exists(copyPath(1)));
}

TEST_F(sdrplayDiscovery, anIdenticalCopyIsReusedAndAnyOtherFileReplaced) {
  const std::string versionFolder = data + "/sdrplay/ver3.07";
  fs::create_directories(versionFolder);
  // An explicit chmod, since the umask would narrow the mode given at creation. The binding is
  // expected to take the write bits for group and others away again.
  chmod(versionFolder.c_str(), 0777);
  fs::copy_file(installed, copyPath(2));
  std::ofstream(copyPath(3)) << "not a library";
  struct stat before{};
  stat(copyPath(2).c_str(), &before);
  setenv("VESTA_FAKE_SDRPLAY_DEVICES", "A:1", 1);
  makeRoot();
  void* first = controller();
  void* second = controller();
  void* third = controller();
  struct stat after{};
  stat(copyPath(2).c_str(), &after);
  // An unchanged inode number shows that the matching copy was kept and not replaced by a new
  // file.
  EXPECT_EQ(after.st_ino, before.st_ino);
  EXPECT_TRUE(sameBytes(copyPath(3), installed));
  EXPECT_EQ(modeOf(versionFolder) & 022, 0u);
  for (void* c : {first, second, third}) EXPECT_EQ(discover(c), (std::vector<std::string>{"A-RSP1"}));
  EXPECT_EQ(fakeEventsOf(copyPath(3))[1], "Open 1");
  // No partial file is left beside the copies.
  std::size_t files = 0;
  for ([[maybe_unused]] const auto& e : fs::directory_iterator(versionFolder)) ++files;
  EXPECT_EQ(files, 2u);
}

class sdrplayWithoutDataFolder : public sdrplayDiscovery, public ::testing::WithParamInterface<bool> {};

TEST_P(sdrplayWithoutDataFolder, noCopyIsMadeAndTheLaterBindingStaysUnloaded) {
  const bool rootExists = GetParam();
  // A copy path built without a data folder would begin at /sdrplay. The state beforehand is
  // remembered, so that a folder already on the machine does not fail the case.
  const bool atRoot = fs::exists("/sdrplay");
  setenv("VESTA_FAKE_SDRPLAY_DEVICES", "A:1", 1);
  if (rootExists) makeRoot(false);
  void* first = controller();
  void* second = controller();
  EXPECT_EQ(discover(first), (std::vector<std::string>{"A-RSP1"}));
  EXPECT_TRUE(discover(second).empty());
  EXPECT_TRUE(contains(logText(), "sdrplay copy folder unknown\n"));
  EXPECT_EQ(fs::exists("/sdrplay"), atRoot);
  EXPECT_FALSE(fs::exists(data + "/sdrplay"));
  for (const auto& e : fakeEvents()) EXPECT_TRUE(e.starts_with(installed + " ")) << e;
}

INSTANTIATE_TEST_SUITE_P(rootObject, sdrplayWithoutDataFolder, ::testing::Values(false, true),
                         [](const auto& info) { return info.param ? "initNotYetRun" : "noRootObject"; });

struct versionCase {
  const char* name;
  const char* version;
  const char* folder;
};

class sdrplayVersionFolder : public sdrplayDiscovery, public ::testing::WithParamInterface<versionCase> {};

TEST_P(sdrplayVersionFolder, theFirstFourCharactersOfTheVersionNameTheCopyFolder) {
  setenv("VESTA_FAKE_SDRPLAY_VERSION", GetParam().version, 1);
  makeRoot();
  controller();
  controller();
  EXPECT_TRUE(sameBytes(copyPath(2, GetParam().folder), installed)) << copyPath(2, GetParam().folder);
}

// The folder takes four characters of the version with two decimals: 3.1 gives 3.10, 3 gives 3.00,
// and 10.25 is cut to 10.2.
INSTANTIATE_TEST_SUITE_P(versions, sdrplayVersionFolder,
                         ::testing::Values(versionCase{"v3_07", "3.07", "ver3.07"}, versionCase{"v3_1", "3.1", "ver3.10"},
                                           versionCase{"v10_25", "10.25", "ver10.2"}, versionCase{"v3", "3", "ver3.00"}),
                         [](const auto& info) { return std::string(info.param.name); });

struct loadFailure {
  const char* name;
  // Sets the installed library up; returns the path the setting names.
  std::string (*prepare)(const std::string& folder, const std::string& installed);
  const char* fail;
  std::vector<std::string> firstLog;  // texts of the first binding, {} placeholder for the path
  std::vector<std::string> firstEvents;
  // True where the first binding still serves discovers after its failure, as it does when just
  // the version query failed.
  bool firstLoaded;
  // The second binding needs an installed file to copy and the version to name the folder. With no
  // file at the path it logs that the dll was not found; where the file exists but no version was
  // obtained, the copy folder is unknown.
  const char* secondLog;
};

std::string keepInstalled(const std::string&, const std::string& installed) { return installed; }

const loadFailure loadFailures[] = {
    {"emptySetting", [](const std::string&, const std::string&) { return std::string(); }, "",
     {"sdrplay registry key not found\n"}, {}, false, "sdrplay dll not found\n"},
    {"missingFile", [](const std::string& folder, const std::string&) { return folder + "/none.so"; }, "",
     {"sdrplay dll not found {}\n"}, {}, false, "sdrplay dll not found\n"},
    {"notALibrary",
     [](const std::string& folder, const std::string&) {
       std::ofstream(folder + "/text.so") << "text";
       return folder + "/text.so";
     },
     "", {"sdrplay failed to load dll {}\n"}, {}, false, "sdrplay copy folder unknown\n"},
    {"missingEntryPoint",
     [](const std::string& folder, const std::string&) {
       fs::copy_file(VESTA_FAKE_SDRPLAY_NOSWAP, folder + "/noswap.so");
       return folder + "/noswap.so";
     },
     "", {"sdrplay failed to load functions\n"}, {"load", "unload"}, false, "sdrplay copy folder unknown\n"},
    {"openFails", keepInstalled, "Open", {"sdrplay dll loaded\n", "sdrplay_api_Open fake error 1\n"},
     {"load", "Open 1", "unload"}, false, "sdrplay copy folder unknown\n"},
    {"versionFails", keepInstalled, "ApiVersion", {"sdrplay_api_ApiVersion failed fake error 1\n"},
     {"load", "Open 1", "ApiVersion"}, true, "sdrplay copy folder unknown\n"},
};

// GoogleTest finds this function by argument-dependent lookup and prints the name in place of the
// bytes of the struct.
void PrintTo(const loadFailure& c, std::ostream* os) { *os << c.name; }

class sdrplayLoadFailure : public sdrplayDiscovery, public ::testing::WithParamInterface<loadFailure> {};

TEST_P(sdrplayLoadFailure, leavesTheBindingNotLoadedWithItsLogLine) {
  const auto& c = GetParam();
  const std::string path = c.prepare(folder.path(), installed);
  setenv("VESTACORE_SDRPLAY_API", path.c_str(), 1);
  setenv("VESTA_FAKE_SDRPLAY_FAIL", c.fail, 1);
  setenv("VESTA_FAKE_SDRPLAY_DEVICES", "A:1", 1);
  makeRoot();
  void* first = controller();
  EXPECT_EQ(fakeEventsOf(path), c.firstEvents);
  const auto text = logText();
  for (std::string line : c.firstLog) {
    // The path contains the temporary folder and is known only at run time, so it is filled in
    // here.
    if (const auto p = line.find("{}"); p != std::string::npos) line.replace(p, 2, path);
    EXPECT_TRUE(contains(text, line)) << line;
  }
  // The library is announced as loaded just before the API is opened.
  const bool opened = std::find(c.firstEvents.begin(), c.firstEvents.end(), "Open 1") != c.firstEvents.end();
  EXPECT_EQ(contains(text, "sdrplay dll loaded\n"), opened);
  EXPECT_EQ(discover(first), c.firstLoaded ? std::vector<std::string>{"A-RSP1"} : std::vector<std::string>{});
  void* second = controller();
  EXPECT_TRUE(discover(second).empty());
  EXPECT_TRUE(contains(logText(), c.secondLog));
  EXPECT_FALSE(fs::exists(data + "/sdrplay"));
}

INSTANTIATE_TEST_SUITE_P(cases, sdrplayLoadFailure, ::testing::ValuesIn(loadFailures),
                         [](const auto& info) { return std::string(info.param.name); });

TEST_F(sdrplayDiscovery, withoutTheSettingTheBuildsDefaultPathIsTried) {
  unsetenv("VESTACORE_SDRPLAY_API");
  // With a real library at the default path the binding would load it, and the result would depend
  // on the machine.
  if (fs::exists("/usr/local/lib/libsdrplay_api.so.3")) GTEST_SKIP() << "an SDRplay API is installed";
  makeRoot();
  void* c = controller();
  EXPECT_TRUE(discover(c).empty());
  EXPECT_TRUE(contains(logText(), "sdrplay dll not found /usr/local/lib/libsdrplay_api.so.3\n"));
}

TEST_F(sdrplayDiscovery, manyDiscoversQueuedBeforeTheHandleIsReleasedAllComplete) {
  setenv("VESTA_FAKE_SDRPLAY_DEVICES", "A:1,B:2", 1);
  makeRoot();
  void* c = controller();
  // The controller's handle is given up before the wait, so settle gets another live object.
  void* other = lib.sym<void*()>("asyncObject_create")();
  constexpr int calls = 20;
  for (int i = 0; i < calls; ++i) lib.sym<void(void*)>("SDRPlayController_Discover")(c);
  lib.sym<void(void*)>("SDRPlayController_release")(c);
  vc::test::settle(lib, other);
  // 20 discovers of two devices make 40 announcements, although the handle was released while
  // calls could still be queued.
  EXPECT_EQ(radios.size(), 2u * calls);
  const auto after = fakeEventsOf(installed);
  EXPECT_EQ(std::vector<std::string>(after.end() - 2, after.end()), (std::vector<std::string>{"Close", "unload"}));
}

}  // namespace
