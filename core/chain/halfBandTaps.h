// Coefficients of the half-band decimation filters. Each filter is symmetric with centre tap
// 0.5 and zero taps at even distances from the centre; listed are the taps at distances 1, 3,
// 5, ... from the centre, the same on both sides.
#pragma once

#include <array>

namespace vc::halfBandTaps {

inline constexpr std::array<float, 3> halfBand11 = {0.29367453f, -0.049900092f, 0.006225562f};

inline constexpr std::array<float, 5> halfBand19 = {0.30363485f, -0.06895997f, 0.018525245f,
                                                    -0.0035339547f, 0.00033381185f};

inline constexpr std::array<float, 10> halfBand39 = {
    0.31285447f,    -0.09075648f,   0.041096073f,    -0.019066015f, 0.008183831f,
    -0.0030765538f, 0.00096390233f, -0.00023583435f, 4.0246643e-5f, -3.629079e-6f};

}  // namespace vc::halfBandTaps
