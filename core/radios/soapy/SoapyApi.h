// SoapySDR's C functions taken by name from the runtime library, which is loaded at run time
// and never linked. The prototypes are the library's own (Debian's headers through decltype), so
// no signature is written out here; only the setupStream shape of libraries before ABI 0.8 is.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>

#include <SoapySDR/Device.h>
#include <SoapySDR/Errors.h>
#include <SoapySDR/Modules.h>
#include <SoapySDR/Types.h>
#include <SoapySDR/Version.h>

// The table in load order. F: a function with a prototype in the headers. N: a name the table
// holds that SoapySDR 0.8 neither declares nor exports; it is never called, so only its address
// is kept. The release functions come last: every list, key-value set and text that the library
// returns is given back to it.
#define VC_SOAPY_FUNCTIONS(F, N)                 \
  F(SoapySDR_getAPIVersion)                      \
  F(SoapySDR_getABIVersion)                      \
  F(SoapySDR_getLibVersion)                      \
  F(SoapySDR_getRootPath)                        \
  F(SoapySDR_listModules)                        \
  F(SoapySDR_loadModule)                         \
  F(SoapySDR_unloadModules)                      \
  F(SoapySDRDevice_enumerate)                    \
  F(SoapySDRDevice_make)                         \
  F(SoapySDRDevice_makeStrArgs)                  \
  F(SoapySDRDevice_unmake)                       \
  F(SoapySDRDevice_setFrequency)                 \
  F(SoapySDRDevice_setFrequencyComponent)        \
  F(SoapySDRDevice_listAntennas)                 \
  F(SoapySDRDevice_setAntenna)                   \
  F(SoapySDRDevice_getAntenna)                   \
  F(SoapySDRDevice_setSampleRate)                \
  F(SoapySDRDevice_listSampleRates)              \
  F(SoapySDRDevice_getSampleRateRange)           \
  F(SoapySDRDevice_getNativeStreamFormat)        \
  F(SoapySDRDevice_setupStream)                  \
  F(SoapySDRDevice_deactivateStream)             \
  F(SoapySDRDevice_closeStream)                  \
  F(SoapySDRDevice_activateStream)               \
  F(SoapySDRDevice_getStreamMTU)                 \
  F(SoapySDRDevice_getNumDirectAccessBuffers)    \
  F(SoapySDRDevice_readStream)                   \
  F(SoapySDRDevice_acquireReadBuffer)            \
  F(SoapySDRDevice_releaseReadBuffer)            \
  F(SoapySDRDevice_listGains)                    \
  F(SoapySDRDevice_getGainRange)                 \
  F(SoapySDRDevice_setGain)                      \
  F(SoapySDRDevice_getGain)                      \
  F(SoapySDRDevice_getGainElementRange)          \
  F(SoapySDRDevice_getGainElement)               \
  F(SoapySDRDevice_setGainElement)               \
  F(SoapySDRKwargs_fromString)                   \
  F(SoapySDRDevice_lastError)                    \
  F(SoapySDR_errToStr)                           \
  F(SoapySDRDevice_hasDCOffsetMode)              \
  F(SoapySDRDevice_setDCOffsetMode)              \
  F(SoapySDRDevice_hasIQBalanceMode)             \
  F(SoapySDRDevice_setIQBalanceMode)             \
  F(SoapySDRDevice_hasFrequencyCorrection)       \
  F(SoapySDRDevice_setFrequencyCorrection)       \
  F(SoapySDRDevice_hasGainMode)                  \
  F(SoapySDRDevice_setGainMode)                  \
  F(SoapySDRDevice_getSettingInfo)               \
  N(SoapySDRDevice_getSettingInfoWithKey)        \
  F(SoapySDRDevice_writeSetting)                 \
  F(SoapySDRDevice_readSetting)                  \
  F(SoapySDRDevice_getChannelSettingInfo)        \
  N(SoapySDRDevice_getChannelSettingInfoWithKey) \
  F(SoapySDRDevice_writeChannelSetting)          \
  F(SoapySDRDevice_readChannelSetting)           \
  F(SoapySDRKwargsList_clear)                    \
  F(SoapySDRKwargs_clear)                        \
  F(SoapySDRStrings_clear)                       \
  F(SoapySDRArgInfoList_clear)                   \
  F(SoapySDR_free)

namespace vc {

// The Debian runtime package ships the library under this name only.
inline constexpr const char* soapyLibraryName = "libSoapySDR.so.0.8";

// setupStream before ABI 0.8: the stream comes back through the out-argument, with a result code.
using soapySetupStreamOld = int (*)(SoapySDRDevice* device, SoapySDRStream** stream, int direction, const char* format,
                                    const size_t* channels, size_t numChans, const SoapySDRKwargs* args);

// Version judgement: only how the ABI text begins counts.
bool soapyAbiRefusesDiscovery(std::string_view abi) noexcept;  // 0.1 to 0.5
bool soapyAbiHasOldShapes(std::string_view abi) noexcept;      // 0.5 to 0.7: old setupStream, no setting records

struct SoapyApi {
#define VC_SOAPY_TYPED(name) decltype(&::name) name = nullptr;
#define VC_SOAPY_UNTYPED(name) void* name = nullptr;
  VC_SOAPY_FUNCTIONS(VC_SOAPY_TYPED, VC_SOAPY_UNTYPED)
#undef VC_SOAPY_TYPED
#undef VC_SOAPY_UNTYPED
  void* library = nullptr;

  void clear() noexcept;
  // Does nothing once loaded. Otherwise loads the library by file name (searched like any
  // library) and takes every function by name; a missing one is reported on standard output and
  // stays empty. A library that fails to load leaves the table empty, and the next call tries
  // again. True when the library is loaded.
  bool load(const std::string& libraryName = soapyLibraryName);
  bool loaded() const noexcept { return library != nullptr; }

  // The library's texts, never null.
  std::string abiVersion() const;

  // A receive stream in the call shape the library's ABI asks for; null when none was made.
  SoapySDRStream* setupStream(SoapySDRDevice* device, int direction, const char* format, const size_t* channels,
                              size_t numChans, const SoapySDRKwargs* args) const;
};

// Gives back what the library returned when the scope ends, also when an exception leaves it.
template <class Release>
class soapyReturned {
 public:
  explicit soapyReturned(Release release) : release_(std::move(release)) {}
  soapyReturned(const soapyReturned&) = delete;
  soapyReturned& operator=(const soapyReturned&) = delete;
  ~soapyReturned() { release_(); }

 private:
  Release release_;
};

}  // namespace vc
