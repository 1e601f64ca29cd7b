// The microphone equaliser's default points (flat) and the curve's geometry.
#pragma once

#include <array>
#include <cstddef>

namespace vc {

constexpr std::size_t micEqPoints = 9;
constexpr std::array<double, micEqPoints> defaultMicEqFrequencies = {0, 64, 128, 300, 600, 1200, 2400, 4800, 24000};
constexpr std::size_t micEqCurveLength = 1024;
constexpr float micEqBinHz = 23.4375f;  // 24000 / 1024

}  // namespace vc
