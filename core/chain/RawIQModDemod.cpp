/*
 * Builds the base mode, then clears txFiltered; nothing else is changed.
 */
#include "chain/RawIQModDemod.h"

namespace vc {

RawIQModDemod::RawIQModDemod(std::shared_ptr<syncTask> executor) : modDemod(std::move(executor)) {
  txFiltered = false;
}

}  // namespace vc
