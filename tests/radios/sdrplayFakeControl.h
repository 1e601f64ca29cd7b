// The control entry point of the stand-in SDRplay API library (fakeSdrplayApi.cpp). A test finds
// the instance the radio loaded by its path (dlopen with RTLD_NOLOAD) and resolves
// fakeSdrplayControlEntry in it; the stand-in and the tests are built by the same compiler, so
// the table may carry C++ types.
#pragma once

#include <dlfcn.h>

#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <vector>

#include "radios/sdrplay/sdrplayTypes.h"

namespace vc::test {

// The device-wide record and both channel records.
struct fakeSdrplayParams {
  sdrplay::deviceWideParams device;
  sdrplay::channelParams a;
  sdrplay::channelParams b;
  bool hasB;
};

// One call into the stand-in, in call order.
struct fakeSdrplayCall {
  // The entry point without its prefix: "Lock", "GetDevices", "SelectDevice", "Update", ...
  std::string entry;
  // Update: its tuner, reason and extension. SelectDevice: the entry's tuner selection in tuner
  // and its dual-tuner mode in reason.
  int32_t tuner = 0;
  int32_t reason = 0;
  int32_t extension = 0;
  // Update and Init: the records as the call found them. An overload acknowledgement names no
  // field and comes from the event thread, so it carries none.
  fakeSdrplayParams params{};
};

struct fakeSdrplayControl {
  // Forgets the recorded calls and the scripted failures.
  void (*reset)();
  // The entry points that fail from now on, such as "Init,Uninit" (with those named by
  // VESTA_FAKE_SDRPLAY_FAIL). "GetDeviceParamsNull" makes GetDeviceParams succeed with no record.
  void (*script)(const char* failures);
  void (*calls)(std::vector<fakeSdrplayCall>* out);
  // Delivers one packet to the stream callback of tuner 0 (A) or 1 (B) from that tuner's stream
  // thread and returns once the callback has returned; false when the stream is not running.
  bool (*stream)(int32_t tuner, const int16_t* i, const int16_t* q, uint32_t count, int32_t rfChanged);
  // Raises an event from the event thread and returns once the callback has returned.
  bool (*event)(int32_t event, int32_t tuner, const sdrplay::eventParams* params);
  // The records of the selected device as they are now; false before the first selection.
  bool (*params)(fakeSdrplayParams* out);
  // Gives one of the instance's VESTA_FAKE_SDRPLAY_* settings a value that takes the place of the
  // environment's (null gives the environment back), for a test whose library already runs.
  void (*setting)(const char* name, const char* value);
};

inline constexpr const char* fakeSdrplayControlEntry = "vesta_fake_sdrplay_control";
using fakeSdrplayControlFn = const fakeSdrplayControl* (*)();

// The control of the stand-in instance loaded now: the first radio of a process loads the
// installed file, every later one a private copy of its own under the root object's data folder
// ("sdrplay_api_i<n>.dll"). The newest loaded copy wins; null when none is loaded.
inline const fakeSdrplayControl* loadedFakeSdrplay(const std::string& installed, const std::string& dataFolder) {
  std::string newest = installed;
  long newestNumber = 0;
  std::error_code ec;
  for (const auto& e : std::filesystem::recursive_directory_iterator(dataFolder, ec)) {
    const std::string name = e.path().filename().string();
    if (name.rfind("sdrplay_api_i", 0) != 0) continue;
    const long number = std::strtol(name.c_str() + 13, nullptr, 10);
    void* loaded = dlopen(e.path().c_str(), RTLD_NOW | RTLD_NOLOAD);
    if (!loaded) continue;
    dlclose(loaded);
    if (number > newestNumber) {
      newestNumber = number;
      newest = e.path().string();
    }
  }
  void* library = dlopen(newest.c_str(), RTLD_NOW | RTLD_NOLOAD);
  if (!library) return nullptr;
  // This reference is kept, so the control stays valid after the radio has closed the library.
  auto entry = reinterpret_cast<fakeSdrplayControlFn>(dlsym(library, fakeSdrplayControlEntry));
  return entry ? entry() : nullptr;
}

}  // namespace vc::test
