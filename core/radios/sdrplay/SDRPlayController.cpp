#include "radios/sdrplay/SDRPlayController.h"

#include <algorithm>
#include <array>
#include <cstring>
#include <utility>

#include <spdlog/spdlog.h>

namespace vc {

namespace {

const char* modelSuffix(uint8_t hardwareVersion) noexcept {
  switch (hardwareVersion) {
    case sdrplay::hwRsp1:
      return "-RSP1";
    case sdrplay::hwRsp1A:
      return "-RSP1A";
    case sdrplay::hwRsp2:
      return "-RSP2";
    case sdrplay::hwRspDuo:
      return "-RSPduo";
    case sdrplay::hwRspDx:
      return "-RSPdx";
    default:
      return "";
  }
}

// Unlocks the device list also when an announcement throws.
class deviceApiLock {
 public:
  explicit deviceApiLock(const SdrplayApi& api) : api_(api) { api_.sdrplay_api_LockDeviceApi(); }
  deviceApiLock(const deviceApiLock&) = delete;
  deviceApiLock& operator=(const deviceApiLock&) = delete;
  ~deviceApiLock() { api_.sdrplay_api_UnlockDeviceApi(); }

 private:
  const SdrplayApi& api_;
};

// The announced name: the serial number and the suffix of the model.
std::string sdrplayDeviceName(const sdrplay::deviceEntry& device) {
  // A serial that fills its field has no terminator.
  std::string name(device.serialNumber, strnlen(device.serialNumber, sizeof device.serialNumber));
  return name + modelSuffix(device.hardwareVersion);
}

}  // namespace

SDRPlayController::SDRPlayController(std::shared_ptr<syncTask> executor) : Controller(std::move(executor)) {}

void SDRPlayController::Discover() {
  if (!api_.loaded()) return;
  float version = 0;
  if (const auto err = api_.sdrplay_api_ApiVersion(&version); err != sdrplay::success)
    spdlog::error("sdrplay_api_ApiVersion failed {}", api_.errorText(err));
  deviceApiLock lock(api_);
  std::array<sdrplay::deviceEntry, sdrplay::maxDevices> devices{};
  uint32_t count = 0;
  if (const auto err = api_.sdrplay_api_GetDevices(devices.data(), &count, sdrplay::maxDevices);
      err != sdrplay::success) {
    spdlog::error("sdrplay_api_GetDevices {}", api_.errorText(err));
    return;
  }
  // A count past the array would read beyond it.
  for (uint32_t i = 0; i < std::min(count, sdrplay::maxDevices); ++i) {
    const std::string name = sdrplayDeviceName(devices[i]);
    spdlog::info("sdrplay found hwVer {} {}", static_cast<int>(devices[i].hardwareVersion), name);
    newRadio.send(name);
  }
}

}  // namespace vc
