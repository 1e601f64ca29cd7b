// The six modes of the PSK31 family as the front end names them: the code it sets in `mode`
// (low bits 1 for QPSK, bit 3 for 62.5 Bd, bit 4 for 125 Bd) and the label it shows, in the
// order of the Modes list. The bank's fixed detectors, one per mode, stand in the same order.
#pragma once

#include <array>
#include <cstdint>

namespace vc {

struct pskModeName {
  int32_t code;
  const char* label;
};

inline constexpr std::array<pskModeName, 6> pskModes = {{
    {0, "PSK31"},
    {8, "PSK63"},
    {16, "PSK125"},
    {1, "QPSK31"},
    {9, "QPSK63"},
    {17, "QPSK125"},
}};

// The modes of the two scan groups: PSK31 and PSK63.
inline constexpr std::array<int32_t, 2> pskScanModes = {pskModes[0].code, pskModes[1].code};

}  // namespace vc
