#include "modes/cw/morseTables.h"

#include <cctype>
#include <utility>

namespace vc {

namespace {

// The letters and digits, the only characters the decoder knows.
constexpr std::pair<char, const char*> alphabet[] = {
    {'a', ".-"},    {'b', "-..."},  {'c', "-.-."},  {'d', "-.."},   {'e', "."},     {'f', "..-."},
    {'g', "--."},   {'h', "...."},  {'i', ".."},    {'j', ".---"},  {'k', "-.-"},   {'l', ".-.."},
    {'m', "--"},    {'n', "-."},    {'o', "---"},   {'p', ".--."},  {'q', "--.-"},  {'r', ".-."},
    {'s', "..."},   {'t', "-"},     {'u', "..-"},   {'v', "...-"},  {'w', ".--"},   {'x', "-..-"},
    {'y', "-.--"},  {'z', "--.."},  {'0', "-----"}, {'1', ".----"}, {'2', "..---"}, {'3', "...--"},
    {'4', "....-"}, {'5', "....."}, {'6', "-...."}, {'7', "--..."}, {'8', "---.."}, {'9', "----."},
};

// Signs the keyer sends and the decoder does not read back.
constexpr std::pair<char, const char*> signs[] = {
    {'.', ".-.-.-"}, {',', "--..--"}, {'?', "..--.."}, {'!', "-.-.--"}, {'=', "-...-"},
    {'<', ".-..."},  {'>', ".-.-."},  {'%', "...-.-"}, {'+', "-.--."},  {'&', "..-.-"},
    {'{', "....--"}, {'}', "...-."},  {'#', "-...-.-"},
};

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
    for (const auto& [ch, code] : alphabet) {
      t[static_cast<unsigned char>(ch)] = elementText(code);
      t[static_cast<unsigned char>(std::toupper(ch))] = elementText(code);
    }
    for (const auto& [ch, code] : signs) t[static_cast<unsigned char>(ch)] = elementText(code);
    t[' '] = std::string(7, ' ');
    t['~'] = elementText(".-") + elementText(".-");
    t[static_cast<unsigned char>(idleSymbol)] = std::string(1, idleSymbol);
    return t;
  }();
  return table;
}

const std::array<char, 256>& morseDecodeTable() {
  static const std::array<char, 256> table = [] {
    std::array<char, 256> t;
    t.fill(' ');
    for (const auto& [ch, code] : alphabet) {
      int bits = 0, n = 0;
      for (const char* c = code; *c; ++c, ++n) bits = bits * 2 + (*c == '-' ? 1 : 0);
      t[static_cast<std::size_t>((n << 5) | bits)] = ch;
    }
    return t;
  }();
  return table;
}

}  // namespace vc
