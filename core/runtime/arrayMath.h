// Element-wise arithmetic on buffs: spectrum products of the fast-convolution filter, scaling
// and limiting in the modulators, power and peak measurements of the channel.
//
// The loop count is always the first operand's count; the other operands must hold at least as
// many elements (the caller's guarantee, not tested). Each output element depends only on the
// inputs at its own index (except reverseInto and rotate), so a destination may be one of the
// sources. A form with a destination writes it and returns it; the forms without one return a
// new buff of the first operand's count. Results are the same to the last bit in the baseline,
// avx and avx2 builds: every element is computed with the same single IEEE operations whether a
// vector or the scalar remainder loop handles it.
#pragma once

#include <cstddef>

#include "runtime/buff.h"

namespace vc {

using cbuff = buff<complexFloat>;
using fbuff = buff<float>;

cbuff multiplyInto(cbuff a, cbuff b, cbuff dst);
cbuff multiplyAccumulate(cbuff a, cbuff b, cbuff dst);
// dst[i] = a[0][i] x b[0][i] + a[1][i] x b[1][i] + ... over `terms` pairs, for i below dst's
// count, the products added in term order: the bits of multiplyInto followed by one
// multiplyAccumulate per further term, in one pass over the elements. Each a[t] and b[t] holds
// at least dst's count elements; no terms give zeros.
cbuff sumOfProducts(const complexFloat* const* a, const complexFloat* const* b, std::size_t terms,
                    cbuff dst);
cbuff multiplyInto(cbuff a, complexFloat s, cbuff dst);
cbuff multiply(cbuff a, complexFloat s);
cbuff multiplyInto(cbuff a, float s, cbuff dst);
cbuff multiplyInto(cbuff a, fbuff b, cbuff dst);
cbuff multiply(cbuff a, fbuff b);
fbuff multiplyInto(fbuff a, fbuff b, fbuff dst);
fbuff multiply(fbuff a, fbuff b);
fbuff multiplyInto(fbuff a, float s, fbuff dst);

cbuff addInto(cbuff a, cbuff b, cbuff dst);
cbuff add(cbuff a, cbuff b);
fbuff addInto(fbuff a, fbuff b, fbuff dst);

// Samples whose magnitude is above 1 are divided by their magnitude.
cbuff limitMagnitude(cbuff src, cbuff dst);
// The same, returning the largest magnitude seen before limiting (0 when empty).
float limitMagnitudePeak(cbuff src, cbuff dst);

// Magnitudes of src into dst; returns the largest (0 when empty).
float magnitudeInto(cbuff src, fbuff dst);

cbuff conjugateInto(cbuff src, cbuff dst);
cbuff conjugate(cbuff src);
cbuff reverseInto(cbuff src, cbuff dst);
cbuff reverse(cbuff src);
// Circular shift by n towards higher indices: element i moves to (i + n) mod count.
cbuff rotate(cbuff src, unsigned n);

// log10(re^2 + im^2 + 1e-38).
fbuff logPower(cbuff src);
fbuff log10Into(fbuff src, fbuff dst);
// (re^2 + im^2) x scale + 1e-38.
fbuff powerInto(cbuff src, float scale);
// sqrt of the largest re^2 + im^2, and the largest re^2 + im^2 itself (0 when empty).
float peakMagnitude(cbuff src);
float peakPower(cbuff src);

}  // namespace vc
