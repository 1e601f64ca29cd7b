// a*b - c*d and a*b + c*d with each product rounded on its own before the sum, the two halves
// of a complex product in double precision. They are kept out of line in a file of their own:
// GCC 12 pairs the halves of a complex product written inline into a fused vfmaddsub in the
// avx2 build whatever -ffp-contract says, and the three builds must give the same bits.
#pragma once

#include <complex>

namespace vc::unfused {

double differenceOfProducts(double a, double b, double c, double d);
double sumOfProducts(double a, double b, double c, double d);

// p times step, as an oscillator's phasor is advanced by one sample.
inline std::complex<double> rotated(std::complex<double> p, std::complex<double> step) {
  return {differenceOfProducts(p.real(), step.real(), p.imag(), step.imag()),
          sumOfProducts(p.real(), step.imag(), p.imag(), step.real())};
}

}  // namespace vc::unfused
