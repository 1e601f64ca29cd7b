// The SoapySDR binding and controller against a stand-in library loaded by path, for what the
// real release 0.8 cannot produce: a missing library, missing functions, other ABI texts, null
// results, keys in any order and repeated, and the setupStream shape before ABI 0.8. A process
// of its own, apart from the tests that load the real library.
#include <gtest/gtest.h>

#include <dlfcn.h>
#include <stdlib.h>

#include <memory>
#include <string>
#include <vector>

#include "discoveryHarness.h"
#include "files.h"
#include "radios/soapy/SoapyApi.h"
#include "radios/soapy/SoapyController.h"
#include "runtime/clientUpdates.h"
#include "runtime/startup.h"
#include "runtime/clientUpdates.h"

namespace {

using vc::test::contains;

// Kept at namespace scope because onRadio is bound as a plain function and has no object to store
// into. SetUp and discover clear it, so a test sees only its own announcements.
std::vector<std::string> radios;
void onRadio(const char* text) { radios.push_back(text); }

template <class Fn>
Fn* fakeSymbol(const char* library, const char* name) {
  void* h = dlopen(library, RTLD_NOW | RTLD_NOLOAD);
  return h ? reinterpret_cast<Fn*>(dlsym(h, name)) : nullptr;
}

class soapyFake : public ::testing::Test {
 protected:
  void SetUp() override {
    log = vc::test::tempLogPathForUnit(::testing::UnitTest::GetInstance()->current_test_info()->name());
    // Some tests count exact log lines, so a log left by an earlier run would spoil their totals.
    std::remove(log.c_str());
    vc::initLibrary(log.c_str(), 1);
    // setenv lasts for the whole process, so a variable set by one test would otherwise still
    // steer the next.
    for (const char* v : {"VESTA_FAKE_SOAPY_ABI", "VESTA_FAKE_SOAPY_NULLS", "VESTA_FAKE_SOAPY_MODULES",
                          "VESTA_FAKE_SOAPY_DEVICES", "VESTA_FAKE_SOAPY_STREAM"})
      unsetenv(v);
    radios.clear();
  }

  // Discovery as the method task runs it, then the updates as getUpdates delivers them.
  std::vector<std::string> discover(const std::string& library = VESTA_FAKE_SOAPYSDR) {
    // Each call has a controller of its own, so one test can discover repeatedly and with
    // different libraries. The callback is bound before Discover, and the result is read only
    // after the updates have run.
    auto controller = std::make_shared<vc::SoapyController>(vc::globalSyncTask(), library);
    controller->newRadio.bind(onRadio, controller.get());
    radios.clear();
    controller->Discover();
    vc::clientUpdates::process().run();
    return radios;
  }
  std::string logText() const { return vc::test::libraryLog(log); }

  std::string log;
};

// One controller is used for both calls, which shows that a failed load is not remembered as
// final. The absent ABI line shows that discovery ended before it asked the library anything.
TEST_F(soapyFake, aMissingLibraryIsLoggedAndTriedAgainAtTheNextDiscover) {
  auto controller = std::make_shared<vc::SoapyController>(vc::globalSyncTask(), "/nonexistent/libSoapySDR.so.0.8");
  controller->newRadio.bind(onRadio, controller.get());
  controller->Discover();
  controller->Discover();
  vc::clientUpdates::process().run();
  EXPECT_TRUE(radios.empty());
  const auto text = logText();
  EXPECT_EQ(vc::test::countOf(text, "soapy discover\n"), 2u);
  EXPECT_EQ(vc::test::countOf(text, "soapy failed to load dll /nonexistent/libSoapySDR.so.0.8\n"), 2u);
  EXPECT_FALSE(contains(text, "soapy ABIVersion"));
}

TEST_F(soapyFake, missingFunctionsAreNamedOnStandardOutputInTableOrderAndLoadingGoesOn) {
  // A device is offered so that the announcement below proves discovery still works without the
  // missing functions.
  setenv("VESTA_FAKE_SOAPY_DEVICES", "driver=d,label=L,serial=1", 1);
  testing::internal::CaptureStdout();
  const auto announced = discover();
  const std::string out = testing::internal::GetCapturedStdout();
  // The names of the table that the stand-in does not export, in the table's order.
  const char* missing[] = {
      "SoapySDR_getLibVersion", "SoapySDR_unloadModules", "SoapySDRDevice_make", "SoapySDRDevice_makeStrArgs",
      "SoapySDRDevice_unmake", "SoapySDRDevice_setFrequency", "SoapySDRDevice_setFrequencyComponent",
      "SoapySDRDevice_listAntennas", "SoapySDRDevice_setAntenna", "SoapySDRDevice_getAntenna",
      "SoapySDRDevice_setSampleRate", "SoapySDRDevice_listSampleRates", "SoapySDRDevice_getSampleRateRange",
      "SoapySDRDevice_getNativeStreamFormat", "SoapySDRDevice_deactivateStream", "SoapySDRDevice_closeStream",
      "SoapySDRDevice_activateStream", "SoapySDRDevice_getStreamMTU", "SoapySDRDevice_getNumDirectAccessBuffers",
      "SoapySDRDevice_readStream", "SoapySDRDevice_acquireReadBuffer", "SoapySDRDevice_releaseReadBuffer",
      "SoapySDRDevice_listGains", "SoapySDRDevice_getGainRange", "SoapySDRDevice_setGain", "SoapySDRDevice_getGain",
      "SoapySDRDevice_getGainElementRange", "SoapySDRDevice_getGainElement", "SoapySDRDevice_setGainElement",
      "SoapySDRKwargs_fromString", "SoapySDRDevice_lastError", "SoapySDR_errToStr", "SoapySDRDevice_hasDCOffsetMode",
      "SoapySDRDevice_setDCOffsetMode", "SoapySDRDevice_hasIQBalanceMode", "SoapySDRDevice_setIQBalanceMode",
      "SoapySDRDevice_hasFrequencyCorrection", "SoapySDRDevice_setFrequencyCorrection", "SoapySDRDevice_hasGainMode",
      "SoapySDRDevice_setGainMode", "SoapySDRDevice_getSettingInfo", "SoapySDRDevice_getSettingInfoWithKey",
      "SoapySDRDevice_writeSetting", "SoapySDRDevice_readSetting", "SoapySDRDevice_getChannelSettingInfo",
      "SoapySDRDevice_getChannelSettingInfoWithKey", "SoapySDRDevice_writeChannelSetting",
      "SoapySDRDevice_readChannelSetting", "SoapySDRArgInfoList_clear"};
  std::string expected;
  // The whole output is compared, so a name out of order, a name too many or a different line
  // ending fails the test.
  for (const char* name : missing) expected += std::string(name) + " failed to load\r\n";
  EXPECT_EQ(out, expected);
  // The announced text is driver, label and serial joined by a tilde: d, L and 1 give d~L~1.
  EXPECT_EQ(announced, (std::vector<std::string>{"d~L~1"}));
  EXPECT_TRUE(contains(logText(), "soapy loaded dll " VESTA_FAKE_SOAPYSDR "\n"));
}

// The counterpart of the test above: SoapySDRDevice_enumerate is reported in the same way, but
// discovery cannot do without it and stops before it logs the ABI.
TEST_F(soapyFake, aLibraryWithoutAFunctionDiscoveryCallsIsNotUsed) {
  setenv("VESTA_FAKE_SOAPY_DEVICES", "driver=d,label=L,serial=1", 1);
  testing::internal::CaptureStdout();
  EXPECT_TRUE(discover(VESTA_FAKE_SOAPYSDR_NOENUM).empty());
  EXPECT_TRUE(contains(testing::internal::GetCapturedStdout(), "SoapySDRDevice_enumerate failed to load\r\n"));
  EXPECT_FALSE(contains(logText(), "soapy ABIVersion"));
}

TEST_F(soapyFake, theAbiTextDecidesWhetherDiscoveryGoesOn) {
  // One module is named so that an accepted ABI can be told by the exact line "soapy modules 1".
  setenv("VESTA_FAKE_SOAPY_MODULES", "/m/libone.so", 1);
  setenv("VESTA_FAKE_SOAPY_DEVICES", "driver=d,label=L,serial=1", 1);
  struct abiCase {
    const char* abi;
    bool discovers;
  };
  // The cases show that the text is matched and not its numeric value: "0.5" and "0.5.2" are
  // refused, while "00.5" and the empty text go on.
  const abiCase cases[] = {{"0.1", false}, {"0.2", false},   {"0.3", false}, {"0.4", false},
                           {"0.5", false}, {"0.5.2", false}, {"0.6", true},  {"0.7", true},
                           {"0.8", true},  {"1.0", true},    {"", true},     {"00.5", true}};
  for (const auto& c : cases) {
    setenv("VESTA_FAKE_SOAPY_ABI", c.abi, 1);
    // All cases write to one log. Reading from this size on keeps the lines of an accepted ABI
    // from satisfying the checks of a later case.
    const std::size_t before = logText().size();
    testing::internal::CaptureStdout();
    const auto announced = discover();
    // The text is not needed, but the capture must end here: googletest allows only one capture of
    // standard output at a time.
    testing::internal::GetCapturedStdout();
    EXPECT_EQ(announced.size(), c.discovers ? 1u : 0u) << c.abi;
    const auto text = logText().substr(before);
    EXPECT_TRUE(contains(text, std::string("soapy ABIVersion ") + c.abi + "\n")) << c.abi;
    EXPECT_TRUE(contains(text, "soapy APIVersion 0.8.0-fake\n")) << c.abi;
    EXPECT_TRUE(contains(text, "soapy RootPath /fake/root\n")) << c.abi;
    // A refused ABI still logs its versions and root path, as checked above, but no module count:
    // the refusal comes before the modules.
    EXPECT_EQ(contains(text, "soapy modules 1\n"), c.discovers) << c.abi;
  }
}

TEST_F(soapyFake, keysCountInTheLibrarysOrderAndARepeatedKeyWithItsLastValue) {
  struct keyCase {
    const char* pairs;
    const char* expected;  // null: not announced
  };
  const keyCase cases[] = {
      {"label=L,device=D,driver=d,serial=1", "d~L~1"},
      {"device=D,label=L,driver=d,serial=2", "d~L~2"},
      {"device=D,driver=d,serial=3", "d~D~3"},
      {"device=D,label=,driver=d,serial=4", nullptr},
      {"label=,device=D,driver=d,serial=5", "d~D~5"},
      {"driver=d,label=A,label=B,serial=6", "d~B~6"},
      {"driver=x,driver=y,label=L,serial=7", "y~L~7"},
      {"uri=u,serial=s,driver=d,label=L", "d~L~s"},
      {"serial=s,uri=u,driver=d,label=L", "d~L~s"},
      {"serial=??,uri=u,driver=d,label=L", "d~L~u"},
      {"uri=u1,uri=u2,driver=d,label=L", "d~L~u1"},
      {"label=L,serial=8", nullptr},
      {"", nullptr},
      {"driver=,label=L,serial=9", nullptr},
      {"driver=audio,label=L,serial=10", nullptr},
      {"driver=sdrplay,label=L,serial=11", nullptr},
      {"driver=SDRPLAY,label=L,serial=12", "SDRPLAY~L~12"},
      {"=,driver=d,label=L,serial=13", "d~L~13"},
  };
  std::string devices;
  std::vector<std::string> expected;
  for (const auto& c : cases) {
    // The address comparison finds the first case, so separators stand only between devices. It
    // needs c to be a reference into the array; a copy would never match.
    devices += std::string(&c == cases ? "" : ";") + c.pairs;
    if (c.expected) expected.push_back(c.expected);
  }
  // All devices go through one discovery, so this also shows that a skipped device does not end
  // the pass and that the order is kept.
  setenv("VESTA_FAKE_SOAPY_DEVICES", devices.c_str(), 1);
  EXPECT_EQ(discover(), expected);
  EXPECT_TRUE(contains(logText(), "soapy found label B\n"));
}

TEST_F(soapyFake, onlyModulesWithoutAudioOrSdrPlayInTheirPathAreLoadedAndNoneLoadedMeansNoEnumeration) {
  setenv("VESTA_FAKE_SOAPY_DEVICES", "driver=d,label=L,serial=1", 1);
  // The third path has the word only in its folder, which is enough to exclude it.
  setenv("VESTA_FAKE_SOAPY_MODULES", "/a/libaudio.so;/b/libsdrPlay.so;/audio/libx.so", 1);
  EXPECT_TRUE(discover().empty());
  // Looked up after the first discover, because fakeSymbol finds only a library that is already
  // loaded.
  auto loaded = fakeSymbol<const char*()>(VESTA_FAKE_SOAPYSDR, "fakeSoapy_loadedModules");
  ASSERT_NE(loaded, nullptr);
  EXPECT_STREQ(loaded(), "");
  // The match is by case: libAudio.so and libsdrplay.so are loaded, libaudio.so and libsdrPlay.so
  // are not.
  setenv("VESTA_FAKE_SOAPY_MODULES", "/a/libaudio.so;/c/libAudio.so;/b/libsdrPlay.so;/d/libsdrplay.so;/e/libplain.so",
         1);
  EXPECT_EQ(discover(), (std::vector<std::string>{"d~L~1"}));
  // The first discover loaded nothing, so these three entries all come from the second.
  EXPECT_STREQ(loaded(), "/c/libAudio.so\n/d/libsdrplay.so\n/e/libplain.so\n");
}

TEST_F(soapyFake, everyListKeyValueSetAndTextTheLibraryReturnsIsGivenBack) {
  setenv("VESTA_FAKE_SOAPY_MODULES", "/m/libone.so;/m/libtwo.so;/m/libaudio.so", 1);
  // One device is announced, one is refused for its driver and one has no driver, so the early
  // exits must give their memory back as well. Three rounds would add up whatever a single round
  // left behind.
  setenv("VESTA_FAKE_SOAPY_DEVICES", "driver=d,label=L,serial=1;driver=audio,label=M;x=y", 1);
  for (int i = 0; i < 3; ++i) EXPECT_EQ(discover().size(), 1u);
  auto outstanding = fakeSymbol<long()>(VESTA_FAKE_SOAPYSDR, "fakeSoapy_outstanding");
  ASSERT_NE(outstanding, nullptr);
  EXPECT_EQ(outstanding(), 0);
}

TEST_F(soapyFake, nullResultsFromEveryCallAnnounceNothingAndCrashNothing) {
  setenv("VESTA_FAKE_SOAPY_NULLS", "1", 1);
  EXPECT_TRUE(discover().empty());
  const auto text = logText();
  // A null ABI is logged as an empty text and, like the empty text in the ABI test, lets discovery
  // go on to the module list, which then counts 0.
  EXPECT_TRUE(contains(text, "soapy ABIVersion \n"));
  EXPECT_TRUE(contains(text, "soapy modules 0\n"));
}

// Before ABI 0.8 the function returned a status and wrote the stream through a pointer; since then
// it returns the stream itself. The table expects the older shape for 0.5, 0.6 and 0.7, and the
// current one for 0.4 and 0.8.
TEST_F(soapyFake, setupStreamTakesTheCallShapeTheAbiAsksFor) {
  struct shapeCase {
    const char* library;
    const char* abi;
    const char* write;
    // A made-up address, only compared and never followed. It differs between the two libraries,
    // so it also tells which of them answered. In the 0.5 case nothing is written, and the result
    // must be null.
    SoapySDRStream* stream;
    const char* call;
  };
  const size_t channel = 0;
  const shapeCase cases[] = {
      {VESTA_FAKE_SOAPYSDR, "0.8", "", reinterpret_cast<SoapySDRStream*>(0xc0de), "current 1 CF32 1 0"},
      {VESTA_FAKE_SOAPYSDR, "0.4", "", reinterpret_cast<SoapySDRStream*>(0xc0de), "current 1 CF32 1 0"},
      {VESTA_FAKE_SOAPYSDR_OLD, "0.7", "write", reinterpret_cast<SoapySDRStream*>(0x5eed), "old 1 CF32 1 0"},
      {VESTA_FAKE_SOAPYSDR_OLD, "0.6", "write", reinterpret_cast<SoapySDRStream*>(0x5eed), "old 1 CF32 1 0"},
      {VESTA_FAKE_SOAPYSDR_OLD, "0.5", "", nullptr, "old 1 CF32 1 0"},
  };
  for (const auto& c : cases) {
    setenv("VESTA_FAKE_SOAPY_ABI", c.abi, 1);
    setenv("VESTA_FAKE_SOAPY_STREAM", c.write, 1);
    // A fresh SoapyApi for each case, so the call shape is settled by this case's library and ABI.
    vc::SoapyApi api;
    testing::internal::CaptureStdout();
    ASSERT_TRUE(api.load(c.library));
    testing::internal::GetCapturedStdout();
    SoapySDRKwargs noArgs{};
    EXPECT_EQ(api.setupStream(nullptr, SOAPY_SDR_RX, "CF32", &channel, 1, &noArgs), c.stream) << c.abi;
    auto last = fakeSymbol<const char*()>(c.library, "fakeSoapy_lastSetupStream");
    ASSERT_NE(last, nullptr);
    // The recorded call lists the shape, the direction (SOAPY_SDR_RX is 1), the format, the
    // channel count 1 and the channel 0, so a shifted argument would show.
    EXPECT_STREQ(last(), c.call) << c.abi;
  }
}

}  // namespace
