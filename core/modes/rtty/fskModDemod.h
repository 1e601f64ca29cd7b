// A two-tone FSK mode that holds its settings and processes nothing yet.
#pragma once

#include <cstdint>

#include "chain/modDemod.h"

namespace vc {

class fskModDemod : public modDemod {
 public:
  explicit fskModDemod(std::shared_ptr<syncTask> executor);

  asyncProperty<int32_t> f0{1500};
  asyncProperty<int32_t> f1{1800};
  asyncProperty<int32_t> baud{300};

  // Silence of the block's length.
  buff<float> demodulate(const buff<complexFloat>& block) override;
  // Leaves the block as it is.
  void modulate(const buff<complexFloat>& mic, const buff<complexFloat>& out) override;
};

}  // namespace vc
