// International Morse code as element texts for the keyer ("." a dot of carrier, "-" a dash,
// a blank one dot of silence) and as the decoder's table indexed by (elements << 5) | code,
// dash = 1 and the first element most significant.
#pragma once

#include <array>
#include <string>

namespace vc {

// The keyer's idle element: silence that counts towards the hang time.
constexpr char idleSymbol = '@';

// Indexed by the character as an unsigned byte; characters without a code send one blank.
const std::array<std::string, 256>& morseTable();
const std::array<char, 256>& morseDecodeTable();

}  // namespace vc
