// FFT exports. Each holds its own reference to both arrays for the length of the call. A null
// header does nothing; a pointer that is no live header of the kind the transform reads or
// writes is refused with a log line before anything is read through it (a float header given as
// the complex output would be written past its end), and an output too small for the transform
// is left unwritten.
#include "chain/fft.h"

#include "api/customExports.h"
#include "api/export.h"
#include "api/table.h"
#include "runtime/arrayHandle.h"

// One transform export: its name, its input's element type and the transform it runs, guarded
// under that name.
#define VC_FFT_EXPORT(name, In, transform)                                                      \
  VC_API void name(vc::arrayHandle* in, vc::arrayHandle* out) {                                 \
    vc::api::guarded(#name, [&] {                                                               \
      if (!in || !out) return;                                                                  \
      const auto* input = vc::api::arrayArgument<In>(in, #name, 1);                             \
      if (!input) return;                                                                       \
      const auto* output = vc::api::arrayArgument<vc::complexFloat>(out, #name, 2);             \
      if (!output) return;                                                                      \
      transform(vc::buffFromHandle<In>(*input), vc::buffFromHandle<vc::complexFloat>(*output)); \
    });                                                                                         \
  }

VC_FFT_EXPORT(fft_Fwd, vc::complexFloat, vc::fftForward)
VC_FFT_EXPORT(fft_Rev, vc::complexFloat, vc::fftInverse)
VC_FFT_EXPORT(fft_FwdR, float, vc::forwardRealFft)
