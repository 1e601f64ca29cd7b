// The base mode whose transmit blocks bypass the channel's transmit filter.
#pragma once

#include "chain/modDemod.h"

namespace vc {

class RawIQModDemod : public modDemod {
 public:
  explicit RawIQModDemod(std::shared_ptr<syncTask> executor);
};

}  // namespace vc
