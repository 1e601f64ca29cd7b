// The smoothed frequency steps of the JT transmitter: the integral of a Gaussian pulse of
// bandwidth-time product BT, sampled at 1/1024 symbol from half a symbol before a tone boundary
// to half a symbol after it.
#pragma once

#include <array>
#include <cstdint>

namespace vc {

using gaussianTable = std::array<double, 1025>;

// BT 1, 2, 10 or 50; any other value gives the BT 1 table.
const gaussianTable& gaussianStep(int32_t bt);

}  // namespace vc
