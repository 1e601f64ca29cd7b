// FFT exports. Each holds its own reference to both arrays for the length of the call; a null
// header does nothing, and an output too small for the transform is left unwritten.
#include "chain/fft.h"

#include "api/customExports.h"
#include "api/export.h"
#include "runtime/arrayHandle.h"

// One transform export: its name, its input's element type and the transform it runs, guarded
// under that name.
#define VC_FFT_EXPORT(name, In, transform)                                                 \
  VC_API void name(vc::arrayHandle* in, vc::arrayHandle* out) {                           \
    vc::api::guarded(#name, [&] {                                                         \
      if (!in || !out) return;                                                            \
      transform(vc::buffFromHandle<In>(*in), vc::buffFromHandle<vc::complexFloat>(*out)); \
    });                                                                                   \
  }

VC_FFT_EXPORT(fft_Fwd, vc::complexFloat, vc::fftForward)
VC_FFT_EXPORT(fft_Rev, vc::complexFloat, vc::fftInverse)
VC_FFT_EXPORT(fft_FwdR, float, vc::forwardRealFft)
