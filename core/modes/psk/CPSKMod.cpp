#include "modes/psk/CPSKMod.h"

#include <algorithm>
#include <cctype>
#include <cmath>

#include "modes/psk/pskTables.h"
#include "runtime/unfusedProducts.h"

namespace vc {

namespace {
constexpr double pi = 3.14159265358979323846;
constexpr double twoPi = 2.0 * pi;
constexpr double sampleRate = 48000.0;

using unfused::differenceOfProducts;
using unfused::sumOfProducts;
}  // namespace

// Kind (0 keep, 1 -90 degrees, 2 reverse, 3 +90 degrees, 4 fall to silence, 5 go to 1+j) by the
// phase state it starts from (0..3 the points, 4 silence).
const CPSKMod::transition CPSKMod::transitions[6][5] = {
    {{one, one, 0}, {one, minusOne, 1}, {minusOne, minusOne, 2}, {minusOne, one, 3}, {zero, zero, 4}},
    {{one, swing, 1}, {swing, minusOne, 2}, {minusOne, swingNeg, 3}, {swingNeg, one, 0}, {rampUp, rampUp, 0}},
    {{swing, swing, 2}, {swing, swingNeg, 3}, {swingNeg, swingNeg, 0}, {swingNeg, swing, 1}, {rampUp, rampUp, 0}},
    {{swing, one, 3}, {one, swingNeg, 0}, {swingNeg, minusOne, 1}, {minusOne, swing, 2}, {rampUp, rampUp, 0}},
    {{rampDown, rampDown, 4},
     {rampDown, rampDownNeg, 4},
     {rampDownNeg, rampDownNeg, 4},
     {rampDownNeg, rampDown, 4},
     {zero, zero, 4}},
    {{one, one, 0}, {one, swingNeg, 0}, {swingNeg, swingNeg, 0}, {swingNeg, one, 0}, {rampUp, rampUp, 0}},
};

CPSKMod::CPSKMod() : shapes_(shapeCount) { setCarrier(carrier_); }

void CPSKMod::setSource(charSource source, void* context) {
  source_ = source;
  context_ = context;
}

void CPSKMod::init(double level) {
  level_ = level;
  time_ = 0.0;
  phase_ = 0.0;
  phaseState_ = 4;
  re_ = zero;
  im_ = zero;
  lastKind_ = 4;
  endOfChar_ = true;
  closing_ = false;
  flushLeft_ = 0;
  word_ = 0;
  dataWord_ = 0;
  morseState_ = 0;
  setCarrier(carrier_);
  setMode(mode_);
}

void CPSKMod::setCarrier(double hz) {
  carrier_ = hz;
  step_ = twoPi * hz / sampleRate;
}

void CPSKMod::setMode(int32_t mode) {
  mode_ = mode;
  rate_ = (mode & 16) ? 125.0 : (mode & 8) ? 62.5 : 31.25;
  period_ = 1.0 / rate_;
  morseUnit_ = (mode & 16) ? 8 : (mode & 8) ? 4 : 2;
  switch (mode & 7) {
    case 3:
    case 4: sourceState_ = tuneSource; break;
    case 6:
    case 7:
      sourceState_ = preambleSource;
      mode_ = mode & ~7;
      break;
    default: sourceState_ = preambleSource; break;
  }
  preambleIndex_ = 0;
  sampleIndex_ = 0;
  fillShapes();
}

void CPSKMod::fillShapes() {
  symbolSamples_ = static_cast<int32_t>(sampleRate / rate_);
  const double n = symbolSamples_;
  for (auto& s : shapes_) s.fill(0.0);
  for (int i = 0; i <= symbolSamples_ && i < tableLength; ++i) {
    const double c = std::cos(pi * i / n);
    const bool firstHalf = i < symbolSamples_ / 2;
    shapes_[one][static_cast<std::size_t>(i)] = 1.0;
    shapes_[minusOne][static_cast<std::size_t>(i)] = -1.0;
    shapes_[rampUp][static_cast<std::size_t>(i)] = firstHalf ? 0.0 : -c;
    shapes_[rampDown][static_cast<std::size_t>(i)] = firstHalf ? c : 0.0;
    shapes_[rampDownNeg][static_cast<std::size_t>(i)] = firstHalf ? -c : 0.0;
    shapes_[swing][static_cast<std::size_t>(i)] = c;
    shapes_[swingNeg][static_cast<std::size_t>(i)] = -c;
  }
}

void CPSKMod::generate(std::complex<float>* out, std::size_t n) {
  const double sampleTime = 1.0 / sampleRate;
  for (std::size_t k = 0; k < n; ++k) {
    phase_ += step_;
    const auto i = static_cast<std::size_t>(sampleIndex_ < tableLength ? sampleIndex_ : tableLength - 1);
    const double a = level_ * shapes_[re_][i];
    const double b = level_ * shapes_[im_][i];
    const double c = std::cos(phase_), s = std::sin(phase_);
    out[k] = {static_cast<float>(differenceOfProducts(c, a, s, b)), static_cast<float>(sumOfProducts(c, b, s, a))};
    ++sampleIndex_;
    time_ += sampleTime;
    // Half a sample's slack: the sum of 1/48000 steps falls just short of the period.
    if (time_ + 0.5 * sampleTime >= period_) {
      time_ -= period_;
      sampleIndex_ = 0;
      phase_ = std::fmod(phase_, twoPi);
      nextSymbol();
    }
  }
}

void CPSKMod::nextSymbol() {
  uint8_t kind = 4;
  switch (mode_ & 7) {
    case 0: kind = bpskKind(); break;
    // QPSK symbol 1 is a +90 degree turn on the air (kind 3) and 3 a -90 degree one (kind 1), as
    // fldigi and the other PSK31 programs send and read it; mode 2 turns the other way.
    case 1: kind = qpskKind(true); break;
    case 2: kind = qpskKind(false); break;
    case 3:
    case 4: kind = tuneKind(); break;
    case 5: kind = morseKind(); break;
    default: kind = bpskKind(); break;
  }
  lastKind_ = kind;
  const transition& t = transitions[kind][phaseState_];
  re_ = t.re;
  im_ = t.im;
  phaseState_ = t.next;
}

int CPSKMod::getNextChar() {
  switch (sourceState_) {
    case preambleSource:
      if (preambleIndex_ < preambleLength) {
        ++preambleIndex_;
        return idleCode;
      }
      sourceState_ = textSource;
      return idleCode;
    case tuneSource: return closingCode;
    default: return source_ ? source_(context_) : idleCode;
  }
}

uint8_t CPSKMod::bpskKind() {
  if (word_ != 0) {
    const bool bit = (word_ & 0x8000) != 0;
    word_ = static_cast<uint16_t>(word_ << 1);
    if (word_ == 0) endOfChar_ = true;
    return bit ? 0 : 2;
  }
  if (endOfChar_) {
    endOfChar_ = false;
    return 2;
  }
  const int code = getNextChar();
  if (code != closingCode) closing_ = false;
  if (code >= 0 && code < 256) {
    word_ = varicodeTable()[static_cast<std::size_t>(code)];
    return 2;
  }
  switch (code) {
    case idleCode: return 2;
    case closingCode:
      // A character ends with two reversals, the second on the symbol that fetches the next
      // code. Turned straight to carrier, that symbol would leave the last character before '~'
      // unended and every receiver would lose it: the first closing symbol is that reversal.
      if (!closing_) {
        closing_ = true;
        return 2;
      }
      return 5;
    case stopCode: return 4;
    default: return lastKind_;
  }
}

uint8_t CPSKMod::qpskKind(bool opposite) {
  uint8_t symbol = convSymbolTable[word_ & 31];
  if (opposite && (symbol == 1 || symbol == 3)) symbol = static_cast<uint8_t>(4 - symbol);
  word_ = static_cast<uint16_t>(word_ << 1);
  if (dataWord_ != 0) {
    if (dataWord_ & 0x8000) word_ |= 1;
    dataWord_ = static_cast<uint16_t>(dataWord_ << 1);
    if (dataWord_ == 0) endOfChar_ = true;
  } else if (endOfChar_) {
    endOfChar_ = false;
  } else {
    const int code = getNextChar();
    if (code != closingCode) closing_ = false;
    if (code >= 0 && code < 256) {
      dataWord_ = varicodeTable()[static_cast<std::size_t>(code)];
    } else if (code == idleCode) {
      dataWord_ = 0;
    } else if (code == closingCode) {
      // A receiver's Viterbi decoder gives each bit some twenty to forty symbols after it came,
      // and the encoder's register still holds the last character's bits: turned straight to
      // carrier, the transmission would take its last characters with it. Idle symbols flush both
      // first.
      if (!closing_) {
        closing_ = true;
        flushLeft_ = std::max(postambleLeast, static_cast<int32_t>(std::lround(rate_ * postambleSeconds)));
      }
      if (flushLeft_ == 0) return 5;
      --flushLeft_;
    } else if (code == stopCode) {
      return 4;
    }
  }
  return symbol;
}

uint8_t CPSKMod::tuneKind() { return getNextChar() == closingCode ? 5 : 4; }

uint8_t CPSKMod::morseKind() {
  if (word_ == 0 && morseState_ == 0) {
    const int code = getNextChar();
    if (code < 0) return code == closingCode ? 5 : 4;
    const int index = std::toupper(code) - 32;
    if (index >= 0 && index < 59) word_ = cwIdTable()[static_cast<std::size_t>(index)];
  }
  switch (morseState_) {
    case 0: {
      const unsigned element = (word_ >> 14) & 3u;
      word_ = static_cast<uint16_t>(word_ << 2);
      switch (element) {
        case 1:
          morseState_ = 1;
          morseCounter_ = morseUnit_;
          return 5;
        case 2:
          morseState_ = 1;
          morseCounter_ = 3 * morseUnit_;
          return 5;
        case 3:
          morseState_ = 2;
          morseCounter_ = 2 * morseUnit_ - 1;
          return 4;
        default: return 4;
      }
    }
    case 1:
      if (--morseCounter_ > 0) return 0;
      morseCounter_ = morseUnit_ - 1;
      morseState_ = morseCounter_ < 1 ? 0 : 2;
      return 4;
    default:
      if (--morseCounter_ <= 0) morseState_ = 0;
      return lastKind_;
  }
}

}  // namespace vc
