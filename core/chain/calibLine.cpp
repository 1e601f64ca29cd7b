/*
 * Hands the executor to the asyncObject base, adding no further setup.
 */
#include "chain/calibLine.h"

namespace vc {

calibLine::calibLine(std::shared_ptr<syncTask> executor) : asyncObject(std::move(executor)) {}

}  // namespace vc
