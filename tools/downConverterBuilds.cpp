// Runs the down-converter over fixed pseudo-random IQ for every kind of stage chain, with calls
// of uneven lengths (shorter and longer than its internal blocks, not multiples of four), and
// writes the raw output bytes and the final oscillator to standard output. The test suite links
// it with the objects of each of the three library builds and compares the outputs, which must
// be identical to the last bit.
#include <cstdio>
#include <limits>
#include <random>
#include <vector>

#include "chain/downConverter.h"

using namespace vc;

int main() {
  constexpr std::size_t n = 3 * 4096 + 2 * 1024;
  std::mt19937 rng(7);
  std::normal_distribution<float> g(0.0f, 1.0f);
  buff<complexFloat> x(n);
  for (auto& v : x) v = complexFloat(g(rng), g(rng));
  x[4099] = complexFloat(1e-30f, -1e-30f);
  for (int D : {1, 2, 4, 8, 16, 64, 4096})
    for (double step : {0.0, 0.3, -2.9, 1e-7, 3.14159}) {
      downConverter dc;
      const auto d = static_cast<std::size_t>(D);
      std::size_t at = 0;
      for (std::size_t piece : {1u, 3u, 7u, 1024u, 1029u, 2048u, 2050u, 4096u, 17u, 4u}) {
        const std::size_t len = std::min(piece * d, n - at) / d * d;
        if (len == 0) continue;
        buff<complexFloat> y(len / d);
        dc.run(step, D, buff<complexFloat>::slice(x, at, len), y);
        std::fwrite(y.data, sizeof(complexFloat), y.count, stdout);
        at += len;
      }
      std::fwrite(&dc.oscillator, sizeof dc.oscillator, 1, stdout);
    }
  return 0;
}
