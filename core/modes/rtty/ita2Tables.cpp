/*
 * Holds the code-to-character table and derives the inverse from it on first use, so the two
 * directions cannot disagree.
 */
#include "modes/rtty/ita2Tables.h"

#include <cctype>
#include <mutex>

namespace vc {

const std::array<unsigned char, 64> ita2Table = {
    // letters
    0, 'E', '\n', 'A', ' ', 'S', 'I', 'U', '\r', 'D', 'R', 'J', 'N', 'F', 'C', 'K',
    'T', 'Z', 'L', 'W', 'H', 'Y', 'P', 'Q', 'O', 'B', 'G', figsCode, 'M', 'X', 'V', ltrsCode,
    // figures; 0xA3 is the pound sign
    0, '3', '\n', '-', ' ', '\'', '8', '7', '\r', 0x05, '4', 0x07, ',', '!', ':', '(',
    '5', '+', ')', '2', 0xA3, '6', '0', '1', '9', '?', '&', figsCode, '.', '/', '=', ltrsCode,
};

const std::array<uint32_t, 256>& baudotTable() {
  static std::array<uint32_t, 256> table;
  static std::once_flag built;
  std::call_once(built, [] {
    std::array<bool, 256> written{};
    for (uint32_t k = 0; k < 64; ++k) {
      const unsigned char ch = ita2Table[k];
      const uint32_t code = k % 32;
      const uint32_t other = k < 32 ? k + 32 : k - 32;
      // A character at the same code in both halves needs no shift change: space at 4 and 36 gets
      // shift 2, giving (36 << 3) | 2 = 290, while 'E' at 1 faces '3' at 33 and gets 0, giving
      // 264.
      const uint32_t shift = ita2Table[other] == ch ? 2 : (k < 32 ? 0 : 1);
      const uint32_t v = ((code | 32) << 3) | shift;
      table[ch] = v;
      written[ch] = true;
      if (std::isupper(ch)) {
        table[static_cast<unsigned char>(std::tolower(ch))] = v;
        written[static_cast<unsigned char>(std::tolower(ch))] = true;
      }
    }
    // Must follow the loop above, which sets table[0] to 258 (code 0, shift 2).
    for (std::size_t i = 0; i < 256; ++i)
      if (!written[i]) table[i] = table[0];
  });
  return table;
}

}  // namespace vc
