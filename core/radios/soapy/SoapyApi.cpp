#include "radios/soapy/SoapyApi.h"

#include <cstdio>
#include <initializer_list>

#include <spdlog/spdlog.h>

#include "platform/sharedLibrary.h"

namespace vc {

namespace {

bool beginsWithAny(std::string_view text, std::initializer_list<std::string_view> prefixes) noexcept {
  for (auto p : prefixes)
    if (text.starts_with(p)) return true;
  return false;
}

// Each missing name is one line on standard output; the table goes on loading.
void* take(void* library, const char* name) {
  void* f = platform::sharedLibrarySymbol(library, name);
  if (!f) {
    std::fputs(name, stdout);
    std::fputs(" failed to load\r\n", stdout);
    std::fflush(stdout);
  }
  return f;
}

}  // namespace

bool soapyAbiRefusesDiscovery(std::string_view abi) noexcept {
  return beginsWithAny(abi, {"0.1", "0.2", "0.3", "0.4", "0.5"});
}

bool soapyAbiHasOldShapes(std::string_view abi) noexcept { return beginsWithAny(abi, {"0.5", "0.6", "0.7"}); }

void SoapyApi::clear() noexcept { *this = SoapyApi{}; }

bool SoapyApi::load(const std::string& libraryName) {
  if (library) return true;
  void* lib = platform::openSharedLibrary(libraryName);
  if (!lib) {
    spdlog::error("soapy failed to load dll {}", libraryName);
    return false;
  }
  spdlog::info("soapy loaded dll {}", libraryName);
#define VC_SOAPY_TAKE_TYPED(name) name = reinterpret_cast<decltype(name)>(take(lib, #name));
#define VC_SOAPY_TAKE_UNTYPED(name) name = take(lib, #name);
  VC_SOAPY_FUNCTIONS(VC_SOAPY_TAKE_TYPED, VC_SOAPY_TAKE_UNTYPED)
#undef VC_SOAPY_TAKE_TYPED
#undef VC_SOAPY_TAKE_UNTYPED
  // The library stays loaded for the life of the process: modules it loaded and devices it
  // made refer to it.
  library = lib;
  return true;
}

std::string SoapyApi::abiVersion() const {
  const char* text = SoapySDR_getABIVersion ? SoapySDR_getABIVersion() : nullptr;
  return text ? text : "";
}

SoapySDRStream* SoapyApi::setupStream(SoapySDRDevice* device, int direction, const char* format,
                                      const size_t* channels, size_t numChans, const SoapySDRKwargs* args) const {
  if (!SoapySDRDevice_setupStream) return nullptr;
  if (soapyAbiHasOldShapes(abiVersion())) {
    // The entry was taken by name; only its type differs. A library that fails without writing
    // the out-argument leaves no stream.
    const auto old = reinterpret_cast<soapySetupStreamOld>(reinterpret_cast<void (*)()>(SoapySDRDevice_setupStream));
    SoapySDRStream* stream = nullptr;
    old(device, &stream, direction, format, channels, numChans, args);
    return stream;
  }
  return SoapySDRDevice_setupStream(device, direction, format, channels, numChans, args);
}

}  // namespace vc
