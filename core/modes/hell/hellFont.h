// The 96 glyphs for character codes 32 to 127: width in columns (1 to 5), then five column
// bytes, left column first; bit 7 is the top pixel, bit 0 the bottom one.
#pragma once

#include <array>
#include <cstdint>

namespace vc {

extern const std::array<std::array<uint8_t, 6>, 96> hellFont;

}  // namespace vc
