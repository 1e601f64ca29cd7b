// Test signals and a level measurement shared by the filter, decimator and resampler tests.
#pragma once

#include <complex>
#include <cmath>
#include <numbers>
#include <random>
#include <vector>

#include "runtime/buff.h"

namespace vc::test {

// Complex white Gaussian noise, reproducible from its seed.
inline std::vector<complexFloat> randomSignal(std::size_t n, unsigned seed) {
  std::mt19937 rng(seed);
  std::normal_distribution<float> g(0.0f, 1.0f);
  std::vector<complexFloat> v(n);
  for (auto& x : v) x = complexFloat(g(rng), g(rng));
  return v;
}

// Level in dB of a complex tone of frequency f (cycles per sample) in y, by projection.
inline double toneLevelDb(const std::vector<complexFloat>& y, double f, std::size_t skip) {
  std::complex<double> acc = 0;
  for (std::size_t i = skip; i < y.size(); ++i)
    acc += std::complex<double>(y[i]) * std::polar(1.0, -2 * std::numbers::pi * f * static_cast<double>(i));
  return 20 * std::log10(std::abs(acc) / static_cast<double>(y.size() - skip));
}

}  // namespace vc::test
