#include "modes/psk/CPSKDet.h"

#include <algorithm>
#include <cmath>

#include "modes/psk/pskTables.h"

namespace vc {

namespace {

constexpr double pi = 3.14159265358979323846;
constexpr double twoPi = 2.0 * pi;
constexpr double rate = 8000.0;
constexpr double afcRange = twoPi * 50.0 / rate;
constexpr double clockStep = 16.0 / 8000.0;
constexpr double clockPeriod = 0.032;
constexpr int qualityLength = 75;
constexpr int squelchThreshold = 50;
constexpr double phaseErrorConstant = 100.0;
// The AFC filter's value for a signal several hertz off (it settles at 50 times the
// discriminator, which is limited to 0.3).
constexpr double farOff = 2.0;
constexpr int32_t maxExtraBlocks = 40;
// Where the decision bin moves once the strongest bin s has been passed: about half a symbol on.
constexpr std::array<int32_t, 16> decisionAfter = {7, 8, 9, 10, 11, 12, 13, 14, 0, 1, 2, 3, 4, 5, 6, 7};

template <std::size_t H>
constexpr std::array<double, 2 * H - 1> symmetric(const std::array<double, H>& half) {
  std::array<double, 2 * H - 1> full{};
  for (std::size_t k = 0; k < H; ++k) {
    full[k] = half[k];
    full[2 * H - 2 - k] = half[k];
  }
  return full;
}

const std::array<double, 35> decimationTaps = symmetric(pskDecimationHalf);
const std::array<double, 65> matchedTapsA = symmetric(pskMatchedHalfA);
const std::array<double, 65> matchedTapsB = symmetric(pskMatchedHalfB);

// The decision angle each QPSK symbol gives. The mixer turns the spectrum over, so a symbol sent
// as a +90 degree turn (1) is seen as -90 degrees, at 0 or 2 pi; this is how fldigi and the
// other PSK31 programs read QPSK.
double expectedAngle(int symbol, double theta) {
  switch (symbol) {
    case 0: return 1.5 * pi;
    case 1: return theta < pi ? 0.0 : twoPi;
    case 2: return 0.5 * pi;
    default: return pi;
  }
}

}  // namespace

CPSKDet::CPSKDet() { setFrequency(1500); }

void CPSKDet::setMode(int32_t mode) {
  mode_ = mode;
  psk63_ = (mode & 8) != 0;
  psk125_ = (mode & 16) != 0;
  qpsk_ = (mode & 7) == 1;
}

void CPSKDet::buildDecodeTable(const std::array<uint16_t, 256>& varicode) {
  decodeTable_.fill(0);
  for (int c = 0; c < 256; ++c) {
    uint32_t word = varicode[static_cast<std::size_t>(c)];
    if (word == 0) continue;
    // Right-aligned, without its final 1 bit.
    while ((word & 1u) == 0) word >>= 1;
    word >>= 1;
    if (word < decodeTable_.size()) decodeTable_[word] = static_cast<unsigned char>(c);
  }
}

void CPSKDet::setFrequency(int32_t hz) {
  if (hz == frequency_ && step_ != 0.0) return;
  frequency_ = hz;
  afcF_ = 0.0;
  afcG_ = 0.0;
  positiveRun_ = 0;
  negativeRun_ = 0;
  step_ = twoPi * hz / rate;
  correction_ = 0.0;
  acquireCount_ = 10;
  extraBlocks_ = 0;
  acquiring_ = true;
  recentreLimits();
}

void CPSKDet::recentreLimits() {
  upperLimit_ = step_ + afcRange;
  lowerLimit_ = std::max(0.0, step_ - afcRange);
}

void CPSKDet::reset() {
  stage1_.clear();
  stage2_.clear();
  matched_.clear();
  pathMetric_.fill(0.0);
  path_.fill(0);
  for (int i = 0; i < 21; ++i) viterbiDecode(1.5 * pi);
  energy_.fill(0.0);
  quality_ = 90.0;
  level_ = 10;
}

int CPSKDet::process(const float* samples, int count, char* out) {
  if (acquireCount_ > 0) {
    --acquireCount_;
    // Nine blocks pull a PSK31 signal in by about 15 Hz only: acquisition goes on while the
    // discriminator still sees the signal well off, for a bounded time.
    if (acquireCount_ == 0 && std::fabs(afcF_) > farOff && ++extraBlocks_ <= maxExtraBlocks) acquireCount_ = 1;
    acquiring_ = acquireCount_ > 0;
    if (!acquiring_) recentreLimits();
  }
  int written = 0;
  for (int i = 0; i < count; ++i) processSample(samples[i], out, written);
  sampleCount_ %= 16;
  frequency_ = static_cast<int32_t>((step_ + correction_) * rate / twoPi + 0.5);
  return written;
}

void CPSKDet::processSample(double x, char* out, int& written) {
  stage1_.put({std::cos(ncoPhase_) * x, std::sin(ncoPhase_) * x});
  ncoPhase_ += step_ + correction_;
  if (ncoPhase_ > twoPi) ncoPhase_ -= twoPi;
  ++sampleCount_;
  if ((sampleCount_ & 3) == 0) {
    const cpx stage2Sample = stage1_.filter(decimationTaps);
    stage2_.put(stage2Sample);
    bool symbolRate = false;
    cpx symbolSample = stage2Sample;
    if (psk125_) {
      symbolRate = true;
    } else if ((psk63_ && (sampleCount_ & 7) == 0) || (sampleCount_ & 15) == 0) {
      symbolSample = stage2_.filter(decimationTaps);
      symbolRate = true;
    }
    if (symbolRate) {
      matchedFilter(symbolSample);
      agcAndAfc();
      if (symbolSync()) {
        const int c = decideSymbol();
        if (c > 0 && written < maxChars) out[written++] = static_cast<char>(c);
      }
    }
    stage2_.lower();
  }
  stage1_.lower();
}

void CPSKDet::matchedFilter(cpx symbolSample) {
  matched_.put(symbolSample);
  out1_ = matched_.filter(matchedTapsA);
  out2_ = matched_.filter(matchedTapsB);
  matched_.lower();
}

void CPSKDet::agcAndAfc() {
  const double m = std::abs(out1_);
  if (m > agcAverage_)
    agcAverage_ = 0.005 * m + 0.995 * agcAverage_;
  else
    agcAverage_ = 0.002 * m + 0.998 * agcAverage_;
  // A sample that is not a number would poison every average for good.
  if (!std::isfinite(agcAverage_)) agcAverage_ = 0.0;
  if (agcAverage_ >= 1.0) {
    out1_ /= agcAverage_;
    out2_ /= agcAverage_;
  }
  double e = (out1_.real() - prev2_.real()) * prev1_.imag() - (out1_.imag() - prev2_.imag()) * prev1_.real();
  e = std::clamp(e, -0.3, 0.3);
  if (std::isfinite(e)) afcF_ = 0.25 * e + 0.995 * afcF_;
  prev2_ = prev1_;
  prev1_ = out1_;
  if (acquiring_) {
    if (std::fabs(afcF_) > 0.3) step_ += 3e-6 * afcF_;
    correction_ = 4e-4 * afcF_;
  } else if (afcF_ * afcG_ > 0.0) {
    if (std::fabs(afcG_) > 0.3) step_ += 1.5e-6 * afcG_;
    correction_ = 0.001 * afcG_;
  } else {
    correction_ = 0.0;
  }
  if (step_ + correction_ > upperLimit_) {
    step_ = upperLimit_;
    correction_ = 0.0;
  } else if (step_ + correction_ < lowerLimit_) {
    step_ = lowerLimit_;
    correction_ = 0.0;
  }
}

bool CPSKDet::symbolSync() {
  bool decide = false;
  if (bin_ < 16) {
    // A strong sample is capped, not counted as 1: while the AGC still rises after a silence
    // every sample looks strong, and counting the strongest instants as weak turned the timing
    // upside down for the first few dozen symbols, which lost the first characters after
    // fldigi's 32-symbol preamble.
    double e = std::norm(out2_);
    if (!std::isfinite(e)) e = 1.0;
    e = std::min(e, 4.0);
    auto& bin = energy_[static_cast<std::size_t>(bin_)];
    bin = bin * 81.0 / 82.0 + e / 82.0;
    if (bin_ == decisionBin_) decide = true;
    if (bin_ == decisionAfter[static_cast<std::size_t>(strongestBin_)]) decisionBin_ = strongestBin_;
    ++bin_;
  }
  clock_ += clockStep;
  if (clock_ >= clockPeriod) {
    clock_ = std::fmod(clock_, clockPeriod);
    if (bin_ == 15 && decisionBin_ == 15) decide = true;
    strongestBin_ = static_cast<int32_t>(std::max_element(energy_.begin(), energy_.end()) - energy_.begin());
    bin_ = 0;
  }
  return decide;
}

int CPSKDet::decideSymbol() {
  const cpx z = out2_;
  const cpx d = z * std::conj(lastDecision_);
  lastDecision_ = z;
  // Digital silence has no phase and gives no symbol. Read as an angle it would be a run of
  // reversals, and the squelch would open on the first untrained symbols of the next signal and
  // print what they give; QPSK would decode it to a string of blanks after every transmission.
  if (d == cpx(0.0, 0.0)) {
    updateSquelch();
    return 0;
  }
  const double theta = std::atan2(d.real(), d.imag()) + pi;
  updateQuality(theta);
  const bool bit = qpsk_ ? viterbiDecode(theta) != 0 : d.real() > 0.0;
  if (bit || !lastBitZero_) {
    shiftRegister_ = static_cast<uint16_t>((shiftRegister_ << 1) | (bit ? 1 : 0));
    lastBitZero_ = !bit;
    return 0;
  }
  if (shiftRegister_ == 0) return 0;
  const unsigned char c = decodeTable_[(shiftRegister_ >> 2) & 2047];
  shiftRegister_ = 0;
  return c != 0 && squelchOpen_ ? c : 0;
}

void CPSKDet::updateQuality(double theta) {
  const double n = qualityLength;
  bool first = false, second = false;
  if (qpsk_) {
    first = theta >= pi / 4 && theta <= 3 * pi / 4;
    second = theta >= 5 * pi / 4 && theta <= 7 * pi / 4;
  } else {
    first = theta >= 0.0 && theta <= pi;
    second = !first && theta <= twoPi;
  }
  if (!first && !second) return;
  double p = theta - (first ? 0.5 * pi : 1.5 * pi);
  const double q = std::fabs(p) * (qpsk_ ? 280.0 : 150.0);
  if (quality_ > q)
    quality_ = quality_ * (1.0 - 1.0 / n) + q / n;
  else
    quality_ = quality_ * (1.0 - 1.0 / (2 * n)) + q / (2 * n);
  if (first) {
    steadyRun_ = 0;
    if (++reversalRun_ > 20) quality_ = 25.0;
  } else {
    reversalRun_ = 0;
    if (++steadyRun_ > 20 && !qpsk_) quality_ = 100.0;
  }
  if (p > 0) {
    negativeRun_ = 0;
    if (++positiveRun_ < 5) p = 0.0;
  } else {
    positiveRun_ = 0;
    if (++negativeRun_ < 5) p = 0.0;
  }
  updateSquelch();
  const double limit = qpsk_ ? 0.6 : 1.0;
  p = std::clamp(p, -limit, limit);
  afcG_ = afcG_ * (1.0 - 1.0 / phaseErrorConstant) + 5.0 * p / phaseErrorConstant;
}

void CPSKDet::updateSquelch() {
  if (agcAverage_ > 10.0) {
    level_ = 100 - static_cast<int32_t>(quality_);
    squelchOpen_ = level_ >= squelchThreshold;
  } else {
    level_ = 0;
    squelchOpen_ = false;
  }
}

int CPSKDet::viterbiDecode(double theta) {
  std::array<double, 32> metric{};
  std::array<uint32_t, 32> candidate{};
  double smallest = 1e100;
  for (int i = 0; i < 32; ++i) {
    metric[static_cast<std::size_t>(i)] =
        std::fabs(theta - expectedAngle(convSymbolTable[static_cast<std::size_t>(i)], theta)) +
        pathMetric_[static_cast<std::size_t>(i >> 1)];
    candidate[static_cast<std::size_t>(i)] = path_[static_cast<std::size_t>(i >> 1)] * 2 + static_cast<uint32_t>(i & 1);
    smallest = std::min(smallest, metric[static_cast<std::size_t>(i)]);
  }
  int ones = 0;
  for (int s = 0; s < 16; ++s) {
    const auto a = static_cast<std::size_t>(s), b = static_cast<std::size_t>(s + 16);
    const std::size_t pick = metric[a] < metric[b] ? a : b;
    pathMetric_[a] = metric[pick] - smallest;
    path_[a] = candidate[pick];
    if (path_[a] & (1u << 20)) ++ones;
  }
  if (ones > 8) return 1;
  if (ones < 8) return 0;
  return (ties_() >> 12) & 1;
}

}  // namespace vc
