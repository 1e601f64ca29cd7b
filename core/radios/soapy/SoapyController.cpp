#include "radios/soapy/SoapyController.h"

#include <string_view>
#include <utility>

#include <spdlog/spdlog.h>

#include "runtime/runLogged.h"

namespace vc {

namespace {

const char* text(const char* p) noexcept { return p ? p : ""; }

// The SDRplay module would compete with SDRPlayController for the vendor API; audio devices
// are no receivers. Exact case, anywhere in the path.
bool excludedModule(std::string_view path) noexcept {
  return path.find("audio") != std::string_view::npos || path.find("sdrPlay") != std::string_view::npos;
}

}  // namespace

SoapyController::SoapyController(std::shared_ptr<syncTask> executor, std::string libraryName)
    : Controller(std::move(executor)), libraryName_(std::move(libraryName)) {}

void SoapyController::Discover() { runLogged({"soapy discover  {}", "soapy discover ??"}, nullptr, [&] { discover(); }); }

void SoapyController::discover() {
  spdlog::info("soapy discover");
  if (!api.load(libraryName_) || !usable()) return;
  const std::string abi = api.abiVersion();
  spdlog::info("soapy ABIVersion {}", abi);
  spdlog::info("soapy APIVersion {}", text(api.SoapySDR_getAPIVersion()));
  spdlog::info("soapy RootPath {}", text(api.SoapySDR_getRootPath()));
  if (soapyAbiRefusesDiscovery(abi)) return;
  if (!loadModules()) return;

  SoapySDRKwargs noArgs{};
  size_t count = 0;
  SoapySDRKwargs* devices = api.SoapySDRDevice_enumerate(&noArgs, &count);
  soapyReturned release([&] {
    if (devices) api.SoapySDRKwargsList_clear(devices, count);
  });
  if (!devices) return;
  for (size_t i = 0; i < count; ++i) announce(devices[i]);
}

// A library without one of the functions discovery calls is not used: calling through an empty
// entry would crash. Its missing names were reported when it loaded.
bool SoapyController::usable() const noexcept {
  return api.SoapySDR_getAPIVersion && api.SoapySDR_getABIVersion && api.SoapySDR_getRootPath &&
         api.SoapySDR_listModules && api.SoapySDR_loadModule && api.SoapySDRDevice_enumerate &&
         api.SoapySDRKwargsList_clear && api.SoapySDRStrings_clear && api.SoapySDR_free;
}

bool SoapyController::loadModules() {
  size_t count = 0;
  char** modules = api.SoapySDR_listModules(&count);
  soapyReturned release([&] {
    if (modules) api.SoapySDRStrings_clear(&modules, count);
  });
  const size_t listed = modules ? count : 0;
  spdlog::info("soapy modules {}", listed);
  size_t loaded = 0;
  for (size_t i = 0; i < listed; ++i) {
    if (!modules[i]) continue;
    const char* path = modules[i];
    spdlog::info("module found {}", path);
    if (excludedModule(path)) continue;
    spdlog::info("module loaded {}", path);
    // The result is an error text (empty on success, "already loaded" on later calls).
    api.SoapySDR_free(api.SoapySDR_loadModule(path));
    ++loaded;
  }
  // SoapySDR 0.8 loads every module itself at the first enumeration of a process that never
  // asked for one, the excluded ones included.
  if (listed > 0 && loaded == 0) {
    spdlog::info("soapy discover every module excluded");
    return false;
  }
  return true;
}

void SoapyController::announce(const SoapySDRKwargs& device) {
  std::string label, driver, serial = "??";
  const size_t pairs = device.keys && device.vals ? device.size : 0;
  for (size_t j = 0; j < pairs; ++j) {
    const std::string_view key = text(device.keys[j]);
    const char* value = text(device.vals[j]);
    spdlog::info("soapy found {} {}", key, value);
    if (key == "label")
      label = value;
    else if (key == "device") {
      if (label.empty()) label = value;
    } else if (key == "driver")
      driver = value;
    else if (key == "serial")
      serial = value;
    else if (key == "uri") {
      if (serial == "??") serial = value;
    }
  }
  if (label.empty() || driver.empty() || serial == "??" || driver == "audio" || driver == "sdrplay") return;
  newRadio.send(driver + "~" + label + "~" + serial);
}

}  // namespace vc
