// The SDRplay API binding: one per SDRplay radio and controller. The first binding of the
// process loads the installed library; every later one loads a copy of its own, numbered by its
// place in the process-wide order of bindings, so that every radio has an API instance of its own.
//
// The installed library's path is the environment variable VESTACORE_SDRPLAY_API when it is set
// (set but empty: no library is installed), else sdrplayDefaultApiPath. Copies live in the data
// folder given to Wireless_Init, under "/sdrplay/ver" and the first four characters of the API
// version, as "sdrplay_api_i" + number + ".dll".
#pragma once

#include <optional>
#include <string>

#include "radios/sdrplay/sdrplayTypes.h"

#ifndef VESTA_SDRPLAY_API_DEFAULT
#define VESTA_SDRPLAY_API_DEFAULT "/usr/local/lib/libsdrplay_api.so.3"
#endif

namespace vc {

inline constexpr const char* sdrplayApiPathVariable = "VESTACORE_SDRPLAY_API";
inline constexpr const char* sdrplayDefaultApiPath = VESTA_SDRPLAY_API_DEFAULT;

// The setting above; empty when no library is installed.
std::optional<std::string> sdrplayInstalledApiPath();

// The 19 entry points, in load order; every one must be present.
#define VC_SDRPLAY_ENTRIES(X)                                                \
  X(sdrplay_api_Open, openFn)                                                \
  X(sdrplay_api_Close, closeFn)                                              \
  X(sdrplay_api_ApiVersion, apiVersionFn)                                    \
  X(sdrplay_api_LockDeviceApi, lockDeviceApiFn)                              \
  X(sdrplay_api_UnlockDeviceApi, unlockDeviceApiFn)                          \
  X(sdrplay_api_GetDevices, getDevicesFn)                                    \
  X(sdrplay_api_SelectDevice, selectDeviceFn)                                \
  X(sdrplay_api_ReleaseDevice, releaseDeviceFn)                              \
  X(sdrplay_api_GetErrorString, getErrorStringFn)                            \
  X(sdrplay_api_GetLastError, uncalledFn)                                    \
  X(sdrplay_api_DisableHeartbeat, uncalledFn)                                \
  X(sdrplay_api_DebugEnable, uncalledFn)                                     \
  X(sdrplay_api_GetDeviceParams, getDeviceParamsFn)                          \
  X(sdrplay_api_Init, initFn)                                                \
  X(sdrplay_api_Uninit, uninitFn)                                            \
  X(sdrplay_api_Update, updateFn)                                            \
  X(sdrplay_api_SwapRspDuoActiveTuner, uncalledFn)                           \
  X(sdrplay_api_SwapRspDuoDualTunerModeSampleRate, uncalledFn)               \
  X(sdrplay_api_SwapRspDuoMode, uncalledFn)

class SdrplayApi {
 public:
  // Loads and opens the API; a failure is logged and leaves the binding not loaded.
  SdrplayApi();
  // Closes the API and unloads the library when it was loaded.
  ~SdrplayApi();
  SdrplayApi(const SdrplayApi&) = delete;
  SdrplayApi& operator=(const SdrplayApi&) = delete;

  // Not loaded: every user of the binding does nothing.
  bool loaded() const noexcept { return library_ != nullptr; }
  // The API's text for a code, never null.
  const char* errorText(sdrplay::errorCode error) const noexcept;

#define VC_SDRPLAY_MEMBER(name, type) sdrplay::type name = nullptr;
  VC_SDRPLAY_ENTRIES(VC_SDRPLAY_MEMBER)
#undef VC_SDRPLAY_MEMBER

 private:
  void load();
  void clearEntries() noexcept;
  bool takeEntries(void* library) noexcept;

  void* library_ = nullptr;
};

}  // namespace vc
