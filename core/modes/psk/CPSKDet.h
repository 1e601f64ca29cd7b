// One PSK31-family receiver: real 8 kHz samples scaled to about +-30000 in, decoded characters
// out. It mixes its signal to zero, decimates to 16 samples a symbol, follows the signal's
// frequency, finds the symbol timing from the energy of each of the 16 sample positions, decides
// each symbol differentially (BPSK) or through a Viterbi decoder (QPSK), assembles varicode and
// passes characters on only while its squelch is open.
#pragma once

#include <array>
#include <complex>
#include <cstdint>
#include <random>

namespace vc {

class CPSKDet {
 public:
  static constexpr int maxChars = 10;

  CPSKDet();
  virtual ~CPSKDet() = default;

  // Mode value as the PSK mode has it: bit 3 62.5 Bd, bit 4 125 Bd, low bits 1 QPSK.
  void setMode(int32_t mode);
  void buildDecodeTable(const std::array<uint16_t, 256>& varicode);
  void setFrequency(int32_t hz);
  void reset();
  // Returns the number of characters written to out (at most maxChars).
  int process(const float* samples, int count, char* out);

  int32_t frequency() const noexcept { return frequency_; }
  int32_t mode() const noexcept { return mode_; }
  int32_t level() const noexcept { return level_; }
  bool squelchOpen() const noexcept { return squelchOpen_; }
  double qualityAverage() const noexcept { return quality_; }

 private:
  using cpx = std::complex<double>;

  template <int N>
  struct delayLine {
    std::array<cpx, 2 * N> v{};
    int index = N - 1;
    void put(cpx x) {
      v[static_cast<std::size_t>(index)] = x;
      v[static_cast<std::size_t>(index + N)] = x;
    }
    void lower() {
      if (--index < 0) index = N - 1;
    }
    template <std::size_t H>
    cpx filter(const std::array<double, H>& taps) const {
      cpx sum{};
      for (int k = 0; k < N; ++k) sum += taps[static_cast<std::size_t>(k)] * v[static_cast<std::size_t>(index + k)];
      return sum;
    }
    void clear() {
      v.fill(cpx{});
      index = N - 1;
    }
  };

  void processSample(double x, char* out, int& written);
  void matchedFilter(cpx symbolSample);
  void agcAndAfc();
  bool symbolSync();
  int decideSymbol();
  void updateQuality(double theta);
  void updateSquelch();
  int viterbiDecode(double theta);
  void recentreLimits();

  int32_t mode_ = 0;
  bool psk63_ = false;
  bool psk125_ = false;
  bool qpsk_ = false;
  std::array<unsigned char, 2048> decodeTable_{};

  int32_t frequency_ = 0;
  double ncoPhase_ = 0.0;
  double step_ = 0.0;
  double correction_ = 0.0;
  double upperLimit_ = 0.0;
  double lowerLimit_ = 0.0;
  double afcF_ = 0.0;
  double afcG_ = 0.0;
  int32_t acquireCount_ = 0;
  int32_t extraBlocks_ = 0;
  bool acquiring_ = false;
  cpx prev1_{}, prev2_{};

  delayLine<35> stage1_;
  delayLine<35> stage2_;
  delayLine<65> matched_;
  int32_t sampleCount_ = 0;

  cpx out1_{}, out2_{};
  double agcAverage_ = 0.0;

  std::array<double, 16> energy_{};
  int32_t decisionBin_ = 0;
  int32_t strongestBin_ = 0;
  int32_t bin_ = 0;
  double clock_ = 0.0;

  cpx lastDecision_{};
  uint16_t shiftRegister_ = 0;
  bool lastBitZero_ = false;

  double quality_ = 90.0;
  int32_t level_ = 0;
  int32_t reversalRun_ = 0;
  int32_t steadyRun_ = 0;
  int32_t positiveRun_ = 0;
  int32_t negativeRun_ = 0;
  bool squelchOpen_ = false;

  std::array<double, 16> pathMetric_{};
  std::array<uint32_t, 16> path_{};
  // Ties of the Viterbi vote: a fixed seed keeps a run repeatable.
  std::minstd_rand ties_{1};
};

}  // namespace vc
