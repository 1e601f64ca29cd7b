#include <cstdint>

#include "api/customExports.h"
#include "api/export.h"
#include "runtime/clientUpdates.h"
#include "runtime/startup.h"

// An export of the library as a whole; its guard logs under the export's own name.
#define VC_RUNTIME_EXPORT(name, params, ...) \
  VC_API void name params { ::vc::api::guarded(#name, [&] { __VA_ARGS__; }); }

VC_RUNTIME_EXPORT(init, (const char* logPath, int32_t mode), vc::initLibrary(logPath, mode))
VC_RUNTIME_EXPORT(getUpdates, (), vc::clientUpdates::process().run())
VC_RUNTIME_EXPORT(getRenderUpdates, (), vc::clientUpdates::process().runRender())
