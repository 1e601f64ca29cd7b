// One receive row of a J16Filter: the open-collector outputs for the combination of bands whose
// bit mask is the row's position. bands is kept for the front end only.
#pragma once

#include <cstdint>
#include <memory>

#include "runtime/asyncObject.h"
#include "runtime/asyncProperty.h"

namespace vc {

class J16FilterRx : public asyncObject {
 public:
  explicit J16FilterRx(std::shared_ptr<syncTask> executor) : asyncObject(std::move(executor)) {}

  asyncProperty<int32_t> bands{0};
  asyncProperty<int32_t> rx{0};
};

}  // namespace vc
