// Tables every noise suppressor shares: the analysis and synthesis half window, the 22-point
// DCT and the network's tanh table. Made once, on first use, under the language's thread-safe initialisation of statics, and
// only read afterwards.
#pragma once

#include <array>

#include "chain/nr/denoiseConstants.h"

namespace vc::nr {

struct denoiseTables {
  // w[i] = sin(pi/2 sin^2(pi/2 (i + 0.5) / 512)): w[i]^2 + w[511 - i]^2 = 1, so windowing at
  // analysis and at synthesis with a hop of 512 adds back up to the input.
  std::array<float, frameSize> halfWindow;
  // dct[i * 22 + j] = cos((i + 0.5) j pi / 22), column 0 scaled by 1/sqrt(2).
  std::array<float, bandCount * bandCount> dct;
  // tanh(0.04 i), i = 0..200.
  std::array<float, 201> tanh;
};

const denoiseTables& sharedTables();

}  // namespace vc::nr
