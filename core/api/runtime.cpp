#include <cstdint>

#include "api/export.h"
#include "runtime/clientUpdates.h"
#include "runtime/startup.h"

VC_API void init(const char* logPath, int32_t mode) {
  vc::api::guarded("init", [&] { vc::initLibrary(logPath, mode); });
}

VC_API void getUpdates() {
  vc::api::guarded("getUpdates", [] { vc::clientUpdates::process().run(); });
}

VC_API void getRenderUpdates() {
  vc::api::guarded("getRenderUpdates", [] { vc::clientUpdates::process().runRender(); });
}
