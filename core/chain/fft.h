// The engine's FFTs: complex transforms of power-of-two sizes for the fast-convolution filters,
// the modes and the fft_Fwd/fft_Rev exports, and the forward transform of real input of any
// even size for the spectra and fft_FwdR. Neither scales its output. Plans are made on first
// use and kept per thread, so transforms on different threads share nothing.
#pragma once

#include <cstdint>

#include "platform/fftKit.h"
#include "runtime/buff.h"

template <typename scalar_t>
class kissfft;

namespace vc {

// The calling thread's complex plan for a requested size n (kept under n); a size that is not a
// power of two gets the plan of the largest power of two below it. Null for n of 0 or less and
// for sizes beyond the largest plan. The name is the one the cache had over the vendor kit.
platform::complexFftPlan* ippPlanCache(int n);

// The calling thread's KissFFT plan of n complex points, forward. Null for n of 0 or less and
// for sizes beyond the largest plan.
kissfft<float>* fftPlanCache(int n);

// Transform of in (its first 2^order elements for a size that is not a power of two) into out,
// which may be in itself. Returns a buff sharing out; an empty buff, with nothing written, when
// in is empty or out is shorter than the transform.
buff<complexFloat> fftForward(buff<complexFloat> in, buff<complexFloat> out);
buff<complexFloat> fftInverse(buff<complexFloat> in, buff<complexFloat> out);

// The same into a new buff of in's count; elements past the transform are zero.
buff<complexFloat> fftForwardNew(buff<complexFloat> in);
buff<complexFloat> fftInverseNew(buff<complexFloat> in);

// Forward transform of 2N real samples (N = in's count / 2; an odd last sample is not used):
// element 0 holds X[0] in its real part and the Nyquist bin X[N] in its imaginary part, element
// k (1 <= k < N) holds X[k]. Elements from N on are not touched. Returns a buff sharing out; an
// empty buff, with nothing written, when N is 0 or out holds fewer than N elements.
buff<complexFloat> forwardRealFft(buff<float> in, buff<complexFloat> out);

// forwardRealFft into a new buff of in's count (elements from N on are not written).
buff<complexFloat> realFft(buff<float> in);

}  // namespace vc
