// The band filter of an HPSDR protocol-1 radio: transmit bands in ascending order of their
// limits, and a receive row for every band mask its receivers can occupy.
//
// A filter made by the front end runs its list changes on the global executor while the radio
// reads it on its own, so the radio reads the lists through snapshots.
#pragma once

#include <memory>

#include "radios/hpsdr/J16FilterBands.h"
#include "radios/hpsdr/J16FilterRx.h"
#include "runtime/asyncCollection.h"
#include "runtime/asyncObject.h"

namespace vc {

class J16Filter : public asyncObject {
 public:
  explicit J16Filter(std::shared_ptr<syncTask> executor) : asyncObject(std::move(executor)) {}

  asyncPersistantCollection<J16FilterBands> FilterBands;
  asyncPersistantCollection<J16FilterRx> FilterRx;
};

}  // namespace vc
