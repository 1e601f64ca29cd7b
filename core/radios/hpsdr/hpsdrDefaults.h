// Default contents of an HPSDR protocol-1 radio's lists, appended at its first start when the
// lists are still empty.
#pragma once

#include <array>
#include <cstdint>
#include <utility>

namespace vc::hpsdr {

// Upper limits in Hz of the ten default open-collector rows.
inline constexpr std::array<int32_t, 10> defaultJ16Limits{2498270,  4282749,  5995849,  8565498,  11991698,
                                                          16655136, 18737028, 23060958, 27253859, 42827494};

// Power calibration: smoothed reading -> published power, single-precision values.
inline constexpr std::array<std::pair<float, float>, 15> defaultPowerCalibration{{
    {0.0f, 0.0f},
    {25.865385f, 0.0025502539f},
    {101.024536f, 0.012752045f},
    {265.29013f, 0.05060093f},
    {647.9156f, 0.2164583f},
    {1196.5935f, 0.6654805f},
    {1603.7032f, 1.155723f},
    {2012.3271f, 1.8118922f},
    {2616.7727f, 3.008585f},
    {3173.818f, 4.3927426f},
    {3382.7922f, 4.9791327f},
    {3721.0715f, 6.0247507f},
    {4093.1785f, 7.2899485f},
    {4502.4966f, 8.820838f},
    {4952.746f, 10.673214f},
}};

}  // namespace vc::hpsdr
