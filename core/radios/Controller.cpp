/*
 * Passes the given executor on to the asyncObject base, nothing more.
 */
#include "radios/Controller.h"

namespace vc {

Controller::Controller(std::shared_ptr<syncTask> executor) : asyncObject(std::move(executor)) {}

}  // namespace vc
