// A stand-in for the SDRplay API library that the binding loads exactly as it loads the
// vendor's: by path, and each copy as an instance of its own.
//
// Read at each call: VESTA_FAKE_SDRPLAY_DEVICES (devices separated by ',', each serial:hardware
// version; more than the caller's maximum are counted but not written), VESTA_FAKE_SDRPLAY_FAIL
// (entry points that fail, such as "Open,GetDevices"), VESTA_FAKE_SDRPLAY_VERSION (default 3.07).
// Every event is appended to the file VESTA_FAKE_SDRPLAY_LOG names as "<this file's path>
// <event>", so a test reads which instance did what: load, unload, Open <opens of this
// instance>, Close, ApiVersion, Lock, Unlock, GetDevices.
#include <dlfcn.h>

#include <algorithm>
#include <atomic>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <sstream>
#include <string>
#include <type_traits>
#include <vector>

#include "radios/sdrplay/sdrplayTypes.h"

namespace sp = vc::sdrplay;

namespace {

constexpr sp::errorCode failure = 1;

std::string env(const char* name, const char* fallback = "") {
  const char* v = std::getenv(name);
  return v ? v : fallback;
}

std::string ownPath() {
  Dl_info info{};
  if (!dladdr(reinterpret_cast<void*>(&ownPath), &info) || !info.dli_fname) return {};
  return info.dli_fname;
}

void record(const std::string& event) {
  const std::string log = env("VESTA_FAKE_SDRPLAY_LOG");
  if (!log.empty()) std::ofstream(log, std::ios::app) << ownPath() << ' ' << event << '\n';
}

bool fails(const std::string& entry) {
  std::istringstream in(env("VESTA_FAKE_SDRPLAY_FAIL"));
  for (std::string e; std::getline(in, e, ',');)
    if (e == entry) return true;
  return false;
}

sp::errorCode call(const char* entry) {
  record(entry);
  return fails(entry) ? failure : sp::success;
}

std::atomic<int> opens{0};

__attribute__((constructor)) void loaded() { record("load"); }
__attribute__((destructor)) void unloaded() { record("unload"); }

}  // namespace

extern "C" {

sp::errorCode sdrplay_api_Open() {
  record("Open " + std::to_string(++opens));
  return fails("Open") ? failure : sp::success;
}
sp::errorCode sdrplay_api_Close() { return call("Close"); }

sp::errorCode sdrplay_api_ApiVersion(float* version) {
  if (call("ApiVersion") != sp::success) return failure;
  *version = std::strtof(env("VESTA_FAKE_SDRPLAY_VERSION", "3.07").c_str(), nullptr);
  return sp::success;
}

sp::errorCode sdrplay_api_LockDeviceApi() { return call("Lock"); }
sp::errorCode sdrplay_api_UnlockDeviceApi() { return call("Unlock"); }

sp::errorCode sdrplay_api_GetDevices(sp::deviceEntry* devices, uint32_t* count, uint32_t max) {
  if (call("GetDevices") != sp::success) return failure;
  std::vector<std::string> listed;
  std::istringstream in(env("VESTA_FAKE_SDRPLAY_DEVICES"));
  for (std::string d; std::getline(in, d, ',');) listed.push_back(d);
  *count = static_cast<uint32_t>(listed.size());
  for (uint32_t i = 0; i < listed.size() && i < max; ++i) {
    const auto colon = listed[i].rfind(':');
    const std::string serial = listed[i].substr(0, colon);
    std::memset(&devices[i], 0, sizeof devices[i]);
    std::memcpy(devices[i].serialNumber, serial.data(), std::min(serial.size(), sizeof devices[i].serialNumber));
    devices[i].hardwareVersion = static_cast<uint8_t>(std::atoi(listed[i].c_str() + colon + 1));
    devices[i].tuner = sp::tunerA;
    devices[i].dualTunerMode = sp::singleTunerMode;
  }
  return sp::success;
}

sp::errorCode sdrplay_api_SelectDevice(sp::deviceEntry*) { return call("SelectDevice"); }
sp::errorCode sdrplay_api_ReleaseDevice(sp::deviceEntry*) { return call("ReleaseDevice"); }

const char* sdrplay_api_GetErrorString(sp::errorCode error) { return error == failure ? "fake error 1" : "fake error"; }

void sdrplay_api_GetLastError() {}
void sdrplay_api_DisableHeartbeat() {}
void sdrplay_api_DebugEnable() {}

sp::errorCode sdrplay_api_GetDeviceParams(void*, sp::deviceParams**) { return call("GetDeviceParams"); }
sp::errorCode sdrplay_api_Init(void*, sp::callbackRecord*, void*) { return call("Init"); }
sp::errorCode sdrplay_api_Uninit(void*) { return call("Uninit"); }
sp::errorCode sdrplay_api_Update(void*, int32_t, int32_t, int32_t) { return call("Update"); }

void sdrplay_api_SwapRspDuoActiveTuner() {}
void sdrplay_api_SwapRspDuoDualTunerModeSampleRate() {}
#ifndef FAKE_WITHOUT_SWAP_RSPDUO_MODE
void sdrplay_api_SwapRspDuoMode() {}
#endif
}

// The stand-in keeps the calling conventions the binding declares.
static_assert(std::is_same_v<decltype(&sdrplay_api_Open), sp::openFn>);
static_assert(std::is_same_v<decltype(&sdrplay_api_ApiVersion), sp::apiVersionFn>);
static_assert(std::is_same_v<decltype(&sdrplay_api_GetDevices), sp::getDevicesFn>);
static_assert(std::is_same_v<decltype(&sdrplay_api_GetErrorString), sp::getErrorStringFn>);
static_assert(std::is_same_v<decltype(&sdrplay_api_GetDeviceParams), sp::getDeviceParamsFn>);
static_assert(std::is_same_v<decltype(&sdrplay_api_Init), sp::initFn>);
static_assert(std::is_same_v<decltype(&sdrplay_api_Update), sp::updateFn>);
