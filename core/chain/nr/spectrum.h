// The analysis and synthesis pieces of the noise suppressor: window, 1024-point transforms of
// real frames, triangular band sums over the 513 bins and the band DCT.
#pragma once

#include <span>

#include "chain/nr/denoiseConstants.h"
#include "runtime/buff.h"

namespace vc::nr {

// x[i] and x[1023 - i] multiplied by the half window's w[i].
void applyWindow(std::span<float, windowSize> x);

// X[k] = (1/1024) sum over n of x[n] e^(-2 pi i k n / 1024), k = 0..512. `in` is read only.
void forwardTransform(std::span<complexFloat, binCount> out, std::span<float, windowSize> in);

// The unscaled inverse transform of the Hermitian spectrum whose bins 0..512 are `in`
// (bins 513..1023 are the conjugates of 511..1).
void inverseTransform(std::span<float, windowSize> out, std::span<const complexFloat, binCount> in);

// Per band, the bins' power (re^2 + im^2) weighted by triangles that peak at the band's edge
// and fall to 0 at the neighbouring edges; the first and last bands are doubled. Bins from 400
// up do not count.
void bandEnergy(std::span<float, bandCount> out, std::span<const complexFloat, binCount> X);

// The same with X.re P.re + X.im P.im in place of the power.
void bandCorrelation(std::span<float, bandCount> out, std::span<const complexFloat, binCount> X,
                     std::span<const complexFloat, binCount> P);

// Per-bin values interpolated linearly between the band edges; bins from 400 up get 0.
void interpolateBandGain(std::span<float, binCount> out, std::span<const float, bandCount> band);

// The orthonormal DCT-II of 22 values.
void bandDct(std::span<float, bandCount> out, std::span<const float, bandCount> in);

}  // namespace vc::nr
