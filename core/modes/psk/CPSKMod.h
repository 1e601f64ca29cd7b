// The PSK31 family's transmitter: differential BPSK with the varicode, QPSK with a rate-1/2
// convolutional code, unmodulated carrier for tuning and Morse keying of the text, as 48 kHz
// complex baseband at the carrier frequency. Every symbol is a raised-cosine move between the
// four phase points 1+j, 1-j, -1-j, -1+j (or silence).
#pragma once

#include <array>
#include <complex>
#include <cstdint>
#include <vector>

namespace vc {

class CPSKMod {
 public:
  // Codes of the character source besides the characters 0 to 127.
  static constexpr int idleCode = -3;
  static constexpr int closingCode = -2;
  static constexpr int stopCode = -1;

  using charSource = int (*)(void*);

  CPSKMod();
  virtual ~CPSKMod() = default;

  void setSource(charSource source, void* context);
  void init(double level);
  void setMode(int32_t mode);
  void setCarrier(double hz);
  // Fills n complex samples.
  void generate(std::complex<float>* out, std::size_t n);

  int32_t mode() const noexcept { return mode_; }
  int32_t samplesPerSymbol() const noexcept { return symbolSamples_; }
  uint8_t lastKind() const noexcept { return lastKind_; }
  uint8_t phaseState() const noexcept { return phaseState_; }

 private:
  enum shape : uint8_t { zero, one, minusOne, rampUp, rampDown, rampDownNeg, swing, swingNeg, shapeCount };
  struct transition {
    shape re;
    shape im;
    uint8_t next;
  };

  void fillShapes();
  void nextSymbol();
  int getNextChar();
  uint8_t bpskKind();
  uint8_t qpskKind(bool opposite);
  uint8_t tuneKind();
  uint8_t morseKind();

  static const transition transitions[6][5];
  static constexpr int tableLength = 1537;
  // Source states.
  static constexpr int32_t textSource = 1;
  static constexpr int32_t preambleSource = 3;
  static constexpr int32_t tuneSource = 6;
  static constexpr int preambleLength = 32;
  // The idle that ends a QPSK transmission: about a second, as fldigi sends (32, 64 and 128
  // symbols), but never fewer than 48 symbols, since fldigi's own receiver gives out the last
  // character only some 36 symbols after it at 31.25 Bd.
  static constexpr double postambleSeconds = 1.024;
  static constexpr int32_t postambleLeast = 48;

  charSource source_ = nullptr;
  void* context_ = nullptr;
  int32_t mode_ = 0;
  double rate_ = 31.25;
  double period_ = 0.032;
  int32_t morseUnit_ = 2;
  int32_t symbolSamples_ = 1536;
  double level_ = 0.707;
  double carrier_ = 1500.0;
  double phase_ = 0.0;
  double step_ = 0.0;
  double time_ = 0.0;
  int32_t sampleIndex_ = 0;
  uint8_t phaseState_ = 4;
  uint8_t lastKind_ = 4;
  uint16_t word_ = 0;
  uint16_t dataWord_ = 0;
  bool endOfChar_ = true;
  // The closing code has come: BPSK has given the reversal that ends the last character, QPSK
  // sends flushLeft_ more idle symbols; carrier follows.
  bool closing_ = false;
  int32_t flushLeft_ = 0;
  int32_t morseState_ = 0;
  int32_t morseCounter_ = 0;
  int32_t sourceState_ = preambleSource;
  int preambleIndex_ = 0;
  shape re_ = zero;
  shape im_ = zero;
  std::vector<std::array<double, tableLength>> shapes_;
};

}  // namespace vc
