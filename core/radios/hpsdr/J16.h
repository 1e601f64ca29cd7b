// One row of the simple open-collector band table of an HPSDR protocol-1 radio: the outputs
// while receiving and while transmitting up to a frequency.
#pragma once

#include <cstdint>
#include <memory>

#include "runtime/asyncObject.h"
#include "runtime/asyncProperty.h"

namespace vc {

class J16 : public asyncObject {
 public:
  explicit J16(std::shared_ptr<syncTask> executor) : asyncObject(std::move(executor)) {}

  // Hz; the row serves frequencies up to and including it.
  asyncProperty<int32_t> maxfrequency{0};
  asyncProperty<int32_t> rx{0};
  asyncProperty<int32_t> tx{0};
};

}  // namespace vc
