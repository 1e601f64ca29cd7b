// The radio of ExtIO receivers: each start makes the bridge objects, starts the host program for
// the driver named by DriverKey and runs one streaming thread that feeds receiver 0 from the ring
// and forwards the local oscillator, the window and pause controls and the driver's settings.
#pragma once

#include <atomic>
#include <memory>
#include <string>
#include <thread>

#include "chain/Radio.h"

namespace vc {

class RTLTCPRadio : public Radio {
 public:
  explicit RTLTCPRadio(const std::shared_ptr<syncTask>& creator);
  // A started radio's thread is stopped and joined here, so releasing it ends the bridge too.
  ~RTLTCPRadio() override;
  static std::shared_ptr<RTLTCPRadio> makeForApi(std::shared_ptr<syncTask> globalExecutor);

  asyncProperty<std::string> Host;
  asyncProperty<int32_t> Port{0};
  asyncProperty<double> adcPeak{0.0};
  asyncProperty<std::string> DriverExe;
  asyncProperty<std::string> DriverKey;
  asyncProperty<double> frequencyCalibration{1.0};
  asyncProperty<bool> ShowGui{true};
  asyncProperty<bool> Pause{false};
  asyncProperty<std::string> DeviceSettings;

 protected:
  void startRadio() override;
  void stopRadio() override;

 private:
  class bridgeAdapter;
  void commsLoop(const std::string& key, const std::string& exe, const std::string& settings);
  void endThread();

  std::thread commsThread_;
  // Set by start; cleared by stop, and by the thread after a normal end. A thread that ended
  // early leaves it set, so a further start does nothing until a stop.
  std::atomic<bool> running_{false};
};

}  // namespace vc
