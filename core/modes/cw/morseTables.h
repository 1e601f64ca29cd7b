// International Morse code: the alphabet every Morse sender of the library keys, as element
// texts for the CW keyer ("." a dot of carrier, "-" a dash, a blank one dot of silence) and as
// the CW decoder's table indexed by (elements << 5) | code, dash = 1 and the first element most
// significant.
#pragma once

#include <array>
#include <string>

namespace vc {

struct morseCode {
  char ch;
  const char* code;
};

// The letters (lower case), the digits and the signs every sender keys alike. Each mode adds the
// signs it keys its own way; the decoder reads the letters and digits only.
inline constexpr morseCode morseAlphabet[] = {
    {'a', ".-"},    {'b', "-..."},  {'c', "-.-."},  {'d', "-.."},   {'e', "."},     {'f', "..-."},
    {'g', "--."},   {'h', "...."},  {'i', ".."},    {'j', ".---"},  {'k', "-.-"},   {'l', ".-.."},
    {'m', "--"},    {'n', "-."},    {'o', "---"},   {'p', ".--."},  {'q', "--.-"},  {'r', ".-."},
    {'s', "..."},   {'t', "-"},     {'u', "..-"},   {'v', "...-"},  {'w', ".--"},   {'x', "-..-"},
    {'y', "-.--"},  {'z', "--.."},  {'0', "-----"}, {'1', ".----"}, {'2', "..---"}, {'3', "...--"},
    {'4', "....-"}, {'5', "....."}, {'6', "-...."}, {'7', "--..."}, {'8', "---.."}, {'9', "----."},
    {'.', ".-.-.-"}, {',', "--..--"}, {'?', "..--.."}, {'=', "-...-"},
};

// The keyer's idle element: silence that counts towards the hang time.
constexpr char idleSymbol = '@';

// Indexed by the character as an unsigned byte; characters without a code send one blank.
const std::array<std::string, 256>& morseTable();
const std::array<char, 256>& morseDecodeTable();

}  // namespace vc
