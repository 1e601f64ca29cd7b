// Base of the discovery controllers: the object through which the front end finds the receivers
// of one family before it creates a radio for one of them. It only gives them one type; every
// controller declares Enable and newRadio as its first members, then its own.
#pragma once

#include <memory>

#include "runtime/asyncObject.h"

namespace vc {

class Controller : public asyncObject {
 public:
  // Runs on the executor it is given (the global one for objects of the create exports).
  explicit Controller(std::shared_ptr<syncTask> executor);
};

}  // namespace vc
