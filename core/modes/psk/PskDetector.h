// One detector of the PSK mode's bank as the front end sees it: where it listens, in which mode,
// and what it decodes. The mode that made it runs its core; a detector made by the front end
// has no owner and never runs.
#pragma once

#include <cstdint>
#include <memory>
#include <string>

#include "modes/psk/CPSKDet.h"
#include "runtime/asyncEvent.h"
#include "runtime/asyncObject.h"
#include "runtime/asyncProperty.h"

namespace vc {

class PskModDemod;

class PskDetector : public asyncObject {
 public:
  explicit PskDetector(std::shared_ptr<syncTask> executor);

  asyncProperty<int32_t> freq{0};
  // Stored only.
  asyncProperty<int32_t> signalStrength{0};
  asyncProperty<int32_t> activity{0};
  asyncProperty<std::string> Mode;
  asyncEvent<std::string> newChars;
  asyncEvent<int32_t> reset;

 private:
  friend class PskModDemod;

  // Written once by the mode that makes the detector, before anything else reaches it.
  const PskModDemod* owner_ = nullptr;
  // Run where the mode runs its bank (PskModDemod).
  CPSKDet core_;
  // Recent activity: 200 while decoding or primary, 100 when the scan places it, down by one a
  // block without characters.
  int32_t holdCount_ = 0;
};

std::shared_ptr<PskDetector> makePskDetector(std::shared_ptr<syncTask> executor);

}  // namespace vc
