// The tests' one look inside a radio: the receiver records, which a test of a driver's frame
// building replaces wholesale. On the radio's executor.
#pragma once

#include <vector>

#include "chain/Radio.h"

namespace vc {

class RadioProbe {
 public:
  explicit RadioProbe(Radio& radio) noexcept : r_(radio) {}

  std::vector<receiverRecord>& receivers() noexcept { return r_.receivers; }

 private:
  Radio& r_;
};

}  // namespace vc
