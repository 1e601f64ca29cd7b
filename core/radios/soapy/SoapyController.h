// Finds the receivers reachable through SoapySDR and announces each usable one as
// driver~label~serial. SDRplay receivers are left to SDRPlayController and audio devices are
// not offered.
#pragma once

#include <memory>
#include <string>

#include "radios/Controller.h"
#include "radios/soapy/SoapyApi.h"
#include "runtime/asyncEvent.h"
#include "runtime/asyncProperty.h"

namespace vc {

class SoapyController : public Controller {
 public:
  // libraryName: the SoapySDR library file to load (tests name a stand-in).
  explicit SoapyController(std::shared_ptr<syncTask> executor, std::string libraryName = soapyLibraryName);

  asyncProperty<bool> Enable{false};
  asyncEvent<std::string> newRadio;
  asyncProperty<std::string> SoapyArgs;

  // Body of "SoapyController.Discover()": loads SoapySDR and its modules, enumerates, and raises
  // newRadio per usable device. Nothing is kept between calls but the loaded library.
  void Discover();

 private:
  void discover();
  bool usable() const noexcept;
  // False when SoapySDR's first enumeration would load the excluded modules itself.
  bool loadModules();
  void announce(const SoapySDRKwargs& device);

  SoapyApi api;
  std::string libraryName_;
};

}  // namespace vc
