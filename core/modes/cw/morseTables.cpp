/*
 * Expands one shared alphabet into two lookup tables, each built on first use and then kept for
 * the life of the process. The sending table turns a byte into timed element text, to which the
 * keyer holds a pointer while it plays it. The receiving table goes the other way, from a packed
 * element count and bit pattern to a character.
 */
#include "modes/cw/morseTables.h"

#include <cctype>

namespace vc {

namespace {

// Signs the keyer sends its own way (prosigns on keys of their own) and the decoder does not
// read back.
constexpr morseCode signs[] = {
    {'!', "-.-.--"}, {'<', ".-..."}, {'>', ".-.-."}, {'%', "...-.-"}, {'+', "-.--."},
    {'&', "..-.-"},  {'{', "....--"}, {'}', "...-."}, {'#', "-...-.-"},
};

bool letterOrDigit(char c) { return std::isalnum(static_cast<unsigned char>(c)) != 0; }

// ".-" as ". -" and the three blanks of the letter gap.
std::string elementText(const char* code) {
  std::string text;
  for (const char* c = code; *c; ++c) {
    if (c != code) text += ' ';
    text += *c;
  }
  return text + "   ";
}

}  // namespace

const std::array<std::string, 256>& morseTable() {
  static const std::array<std::string, 256> table = [] {
    std::array<std::string, 256> t;
    t.fill(" ");
    for (const auto& [ch, code] : morseAlphabet) {
      t[static_cast<unsigned char>(ch)] = elementText(code);
      t[static_cast<unsigned char>(std::toupper(static_cast<unsigned char>(ch)))] = elementText(code);
    }
    // Entered after the alphabet, so a sign listed in both would take its code from here.
    for (const auto& [ch, code] : signs) t[static_cast<unsigned char>(ch)] = elementText(code);
    t[' '] = std::string(7, ' ');
    t['~'] = elementText(".-") + elementText(".-");
    // A lone idle symbol without a letter gap, which the keyer recognises by comparing the element
    // itself.
    t[static_cast<unsigned char>(idleSymbol)] = std::string(1, idleSymbol);
    return t;
  }();
  return table;
}

const std::array<char, 256>& morseDecodeTable() {
  static const std::array<char, 256> table = [] {
    std::array<char, 256> t;
    t.fill(' ');
    for (const auto& [ch, code] : morseAlphabet) {
      // Letters and digits have at most five elements, so the bits stay below the count: 'a' is (2
      // << 5) | 1 = 65. A sixth element would spill into the count field.
      if (!letterOrDigit(ch)) continue;
      int bits = 0, n = 0;
      for (const char* c = code; *c; ++c, ++n) bits = bits * 2 + (*c == '-' ? 1 : 0);
      t[static_cast<std::size_t>((n << 5) | bits)] = ch;
    }
    return t;
  }();
  return table;
}

}  // namespace vc
