// JTModDemod_queueMsg, expanded from its C types by the macro of every method row, so that its
// export and task names come from the class and member as theirs do. Its tones are a float array
// header: a pointer that is no live float header is refused with a log line before a word of it
// is read, and the samples of one that is are shared at the call, so the front end may delete
// its header (and its array) as soon as the call returns.
#include "api/customExports.h"
#include "api/table.h"
#include "modes/jt/JTModDemod.h"
#include "runtime/arrayHandle.h"

VC_EXPORT_METHOD(JTModDemod, JTModDemod, queueMsg, vc::arrayHandle*, int32_t, int32_t)
