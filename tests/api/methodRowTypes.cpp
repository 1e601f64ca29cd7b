// Compiled by the test suite twice: as it stands it must compile; with VC_NARROWING_ROW the
// method row passes a double where the method takes an int, which must not compile.
#include "api/table.h"

namespace vc {
class rowGadget : public asyncObject {
 public:
  explicit rowGadget(std::shared_ptr<syncTask> e) : asyncObject(std::move(e)) {}
  void tune(int32_t hz, std::string label, std::shared_ptr<asyncObject> peer) { (void)hz, (void)label, (void)peer; }
};
}  // namespace vc

#ifdef VC_NARROWING_ROW
#define VC_TABLE_rowGadget(X) X(METHOD, rowGadget, rowGadget, tune, double, const char*, void*)
#else
#define VC_TABLE_rowGadget(X) X(METHOD, rowGadget, rowGadget, tune, int32_t, const char*, void*)
#endif
VC_TABLE_rowGadget(VC_GEN_EXPORT)
