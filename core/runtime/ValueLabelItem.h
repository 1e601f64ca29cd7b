// The element of every list the library hands out: devices, antennas, modes, sample rates.
#pragma once

#include <cstdint>
#include <memory>
#include <string>

#include "runtime/asyncObject.h"
#include "runtime/asyncProperty.h"

namespace vc {

class ValueLabelItem : public asyncObject {
 public:
  explicit ValueLabelItem(std::shared_ptr<syncTask> executor);
  // Both values count as published, so a bind of either delivers it.
  ValueLabelItem(std::shared_ptr<syncTask> executor, int32_t value, std::string label);

  asyncProperty<int32_t> Value;
  asyncProperty<std::string> Label;
};

std::shared_ptr<ValueLabelItem> makeValueLabelItem(std::shared_ptr<syncTask> executor, int32_t value,
                                                   const char* label);

}  // namespace vc
