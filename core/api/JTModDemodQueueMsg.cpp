// JTModDemod_queueMsg: a method row whose first argument is a float array header. The header's
// four words are copied at the call, taking one more reference on the samples, so the front end
// may delete its header (and its array) as soon as the call returns.
#include <spdlog/spdlog.h>

#include "api/customExports.h"
#include "api/table.h"
#include "modes/jt/JTModDemod.h"
#include "runtime/arrayHandle.h"

VC_API void JTModDemod_queueMsg(void* h, vc::arrayHandle* tones, int32_t messageTag, int32_t startTime) {
  vc::api::guarded("JTModDemod_queueMsg", [&] {
    if (!tones) {
      spdlog::error("JTModDemod_queueMsg: argument 2 is null");
      return;
    }
    vc::api::methodExport<vc::JTModDemod, &vc::JTModDemod::queueMsg>(
        "JTModDemod_queueMsg", "JTModDemod.queueMsg()", h, vc::buffFromHandle<float>(*tones), messageTag, startTime);
  });
}
