// ft8decode: the FT8 decoder for protocol 8, the FT4 decoder for any other value. The third
// argument is not read. A null path or result array returns -1 with nothing written.
#include <cstdint>

#include "api/customExports.h"
#include "api/export.h"
#include "modes/ft8/ft8Decoder.h"

VC_API int32_t ft8decode(const char* path, vc::ft8::ft8Result* results, void* /*unused*/,
                         int32_t protocol) {
  return vc::api::guarded(__func__, int32_t{-1}, [&]() -> int32_t {
    if (!path || !results) return -1;
    return protocol == 8 ? vc::ft8::decodeFt8(path, results) : vc::ft8::decodeFt4(path, results);
  });
}
