/*
 * Builds detectors with a null owner; PskModDemod must claim one before its bank runs it.
 */
#include "modes/psk/PskDetector.h"

namespace vc {

PskDetector::PskDetector(std::shared_ptr<syncTask> executor) : asyncObject(std::move(executor)) {}

std::shared_ptr<PskDetector> makePskDetector(std::shared_ptr<syncTask> executor) {
  return std::make_shared<PskDetector>(std::move(executor));
}

}  // namespace vc
