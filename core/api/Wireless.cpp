#include "chain/Wireless.h"

#include "api/table.h"
#include "api/tables/Wireless.h"

using vc::Wireless;

// A new Wireless object becomes the process's registered one.
template <>
struct vc::api::creator<Wireless> {
  static std::shared_ptr<Wireless> make(std::shared_ptr<syncTask> exec) { return makeWireless(exec); }
};

VC_TABLE_Wireless(VC_GEN_EXPORT)
