/*
 * Evaluates the window, cosine and tanh formulas in double precision, stores them as floats and
 * hands out one constant instance.
 */
#include "chain/nr/denoiseTables.h"

#include <cmath>
#include <numbers>

namespace vc::nr {

namespace {

denoiseTables makeTables() {
  denoiseTables t{};
  constexpr double pi = std::numbers::pi;
  for (int i = 0; i < frameSize; ++i) {
    const double s = std::sin(0.5 * pi * (i + 0.5) / frameSize);
    t.halfWindow[static_cast<std::size_t>(i)] = static_cast<float>(std::sin(0.5 * pi * s * s));
  }
  for (int i = 0; i < bandCount; ++i) {
    for (int j = 0; j < bandCount; ++j) {
      float v = static_cast<float>(std::cos((i + 0.5) * j * pi / bandCount));
      // Together with bandDct's factor 0.30151135 = sqrt(2/22) this gives column 0 a weight of
      // sqrt(1/22), as an orthonormal transform needs.
      if (j == 0) v *= 0.70710677f;
      t.dct[static_cast<std::size_t>(i * bandCount + j)] = v;
    }
  }
  for (std::size_t i = 0; i < t.tanh.size(); ++i)
    t.tanh[i] = static_cast<float>(std::tanh(0.04 * static_cast<double>(i)));
  return t;
}

}  // namespace

const denoiseTables& sharedTables() {
  static const denoiseTables tables = makeTables();
  return tables;
}

}  // namespace vc::nr
