// The control entry point of the stand-in SDRplay API library (fakeSdrplayApi.cpp). A test finds
// the instance the radio loaded by its path (dlopen with RTLD_NOLOAD) and resolves
// fakeSdrplayControlEntry in it; the stand-in and the tests are built by the same compiler, so
// the table may carry C++ types.
#pragma once

#include <cstdint>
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
};

inline constexpr const char* fakeSdrplayControlEntry = "vesta_fake_sdrplay_control";
using fakeSdrplayControlFn = const fakeSdrplayControl* (*)();

}  // namespace vc::test
