// Finds the SDRplay receivers attached to the machine through the SDRplay API and announces
// each as its serial number followed by its model ("-RSP1A" and the like).
#pragma once

#include <memory>
#include <string>

#include "radios/Controller.h"
#include "radios/sdrplay/SdrplayApi.h"
#include "runtime/asyncEvent.h"
#include "runtime/asyncProperty.h"

namespace vc {

class SDRPlayController : public Controller {
 public:
  // Loads the controller's own binding of the API on the calling thread.
  explicit SDRPlayController(std::shared_ptr<syncTask> executor);

  asyncProperty<bool> Enable{false};
  asyncEvent<std::string> newRadio;

  // Body of "SDRPlayController.Discover()": lists at most 6 devices under the API's device lock
  // and raises newRadio for each, in the API's order.
  void Discover();

 private:
  SdrplayApi api_;
};

}  // namespace vc
