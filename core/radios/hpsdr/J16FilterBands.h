// One transmit band of a J16Filter: the open-collector outputs while transmitting up to a
// frequency.
#pragma once

#include <cstdint>
#include <memory>

#include "runtime/asyncObject.h"
#include "runtime/asyncProperty.h"

namespace vc {

class J16FilterBands : public asyncObject {
 public:
  explicit J16FilterBands(std::shared_ptr<syncTask> executor) : asyncObject(std::move(executor)) {}

  asyncProperty<int32_t> maxfrequency{0};
  asyncProperty<int32_t> tx{0};
};

}  // namespace vc
