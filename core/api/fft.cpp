// FFT exports. Each holds its own reference to both arrays for the length of the call; a null
// header does nothing, and an output too small for the transform is left unwritten.
#include "chain/fft.h"

#include "api/export.h"
#include "runtime/arrayHandle.h"

VC_API void fft_Fwd(vc::arrayHandle* in, vc::arrayHandle* out) {
  vc::api::guarded("fft_Fwd", [&] {
    if (!in || !out) return;
    vc::fftForward(vc::buffFromHandle<vc::complexFloat>(*in),
                   vc::buffFromHandle<vc::complexFloat>(*out));
  });
}

VC_API void fft_Rev(vc::arrayHandle* in, vc::arrayHandle* out) {
  vc::api::guarded("fft_Rev", [&] {
    if (!in || !out) return;
    vc::fftInverse(vc::buffFromHandle<vc::complexFloat>(*in),
                   vc::buffFromHandle<vc::complexFloat>(*out));
  });
}

VC_API void fft_FwdR(vc::arrayHandle* in, vc::arrayHandle* out) {
  vc::api::guarded("fft_FwdR", [&] {
    if (!in || !out) return;
    vc::forwardRealFft(vc::buffFromHandle<float>(*in), vc::buffFromHandle<vc::complexFloat>(*out));
  });
}
