// One point (inp, outp) of a piecewise-linear curve: the microphone equaliser's points and a
// radio's power calibration.
#pragma once

#include <memory>

#include "runtime/asyncObject.h"
#include "runtime/asyncProperty.h"

namespace vc {

class calibLine : public asyncObject {
 public:
  explicit calibLine(std::shared_ptr<syncTask> executor);

  asyncProperty<double> inp{0.0};
  asyncProperty<double> outp{0.0};
};

}  // namespace vc
