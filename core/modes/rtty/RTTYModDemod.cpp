#include "modes/rtty/RTTYModDemod.h"

#include <algorithm>
#include <cmath>
#include <iostream>

#include "chain/vtrx.h"
#include "modes/rtty/ita2Tables.h"
#include "runtime/clientUpdates.h"

namespace vc {

namespace {

constexpr double twoPi = 2.0 * 3.14159265358979323846;
constexpr float txLevel = 0.95f;
constexpr int32_t bitSamples = 1056;
// One and a half bits.
constexpr int32_t stopSamples = 1584;
constexpr double markHz = 2170.0;
constexpr double spaceHz = 2000.0;
constexpr double shiftHz = 170.0;
// The receiver works at one eighth of the channel's 48 kHz.
constexpr int32_t decimation = 8;
constexpr double receiveRate = 6000.0;
// The trace takes one value per 256 input samples.
constexpr std::uint64_t traceSpacing = 256;
constexpr int32_t ticksPerCharacter = 60;

complexFloat stepFor(double hz, double rate) {
  const double w = hz * twoPi / rate;
  return {static_cast<float>(std::cos(w)), static_cast<float>(std::sin(w))};
}

complexFloat normalised(complexFloat z) {
  const float m = std::abs(z);
  return m > 0.0f && std::isfinite(m) ? z / m : complexFloat(1.0f, 0.0f);
}

}  // namespace

void toneWindow::put(complexFloat v) {
  if (fill < length)
    ++fill;
  else
    sum -= values[static_cast<std::size_t>(writeIndex)];
  sum += v;
  values[static_cast<std::size_t>(writeIndex)] = v;
  writeIndex = (writeIndex + 1) % length;
}

RTTYModDemod::RTTYModDemod(std::shared_ptr<syncTask> executor)
    : modDemod(std::move(executor)), debug_(debugLength, 0.0f) {
  baudotTable();
}

void RTTYModDemod::QueueText(std::string text, int32_t n) { logTextLeftOut("RTTYModDemod", ring_.queueText(text, n)); }

// ---- Transmit ----

void RTTYModDemod::modulate(const buff<complexFloat>&, const buff<complexFloat>& out) {
  markStep_ = stepFor(markHz, 48000.0);
  spaceStep_ = stepFor(spaceHz, 48000.0);
  for (std::uint64_t i = 0; i < out.count; ++i) {
    if (--bitSamplesLeft_ <= 0) {
      if (--bitsLeft_ >= 0) {
        shiftRegister_ >>= 1;
        currentStep_ = (shiftRegister_ & 1) ? markStep_ : spaceStep_;
        bitSamplesLeft_ = bitsLeft_ == 0 || bitsLeft_ == 7 ? stopSamples : bitSamples;
      } else {
        startCharacter();
      }
    }
    txPhasor_ *= currentStep_;
    out[i] = txLevel * txPhasor_;
  }
  txPhasor_ = normalised(txPhasor_);
}

void RTTYModDemod::startCharacter() {
  unsigned char ch = ltrsCode;
  if (auto taken = ring_.takeNextChar(sentChars)) {
    ch = *taken;
    if (ch == '~') {
      if (auto channel = ownerVtrx()) channel->ptt.set(false, true);
      ch = ltrsCode;
    } else if (ch == 0) {
      ch = ltrsCode;
    }
  }
  const auto& baudot = baudotTable();
  const uint32_t v = baudot[ch];
  bitsLeft_ = 6;
  currentStep_ = spaceStep_;
  bitSamplesLeft_ = bitSamples;
  if ((v & 2) || (v & 1) == txShift_) {
    shiftRegister_ = static_cast<int32_t>(v >> 2);
    // Receivers return to letters on a space (ours and minimodem do), so a figure after a space
    // needs its FIGS again; without it "599 5NN" prints as "599 TNN".
    if (ch == ' ') txShift_ = 0;
    return;
  }
  // The shift character and this one go out back to back as one 13-bit register.
  txShift_ = static_cast<unsigned char>(v & 1);
  const uint32_t s = baudot[txShift_ ? figsCode : ltrsCode];
  shiftRegister_ = static_cast<int32_t>((s >> 2) | ((v & ~3u) << 5));
  bitsLeft_ = 13;
}

// ---- Receive ----

buff<float> RTTYModDemod::demodulate(const buff<complexFloat>& block) {
  const double lowerHz = static_cast<double>(rxFreq.get());
  upperStep_ = stepFor(lowerHz + shiftHz, receiveRate);
  lowerStep_ = stepFor(lowerHz, receiveRate);
  buff<float> out(block.count);
  for (std::uint64_t i = 0; i < block.count; ++i) {
    out[i] = block[i].real();
    if (i % decimation == 0) receiveSample(block[i], i);
  }
  upperPhasor_ = normalised(upperPhasor_);
  lowerPhasor_ = normalised(lowerPhasor_);
  return out;
}

void RTTYModDemod::receiveSample(complexFloat x, std::uint64_t index) {
  // A sample that is not a number would stay in both correlators for good.
  if (!std::isfinite(x.real()) || !std::isfinite(x.imag())) x = complexFloat(0.0f, 0.0f);
  upperWindow_.put(x * std::conj(upperPhasor_));
  lowerWindow_.put(x * std::conj(lowerPhasor_));
  upperPhasor_ *= upperStep_;
  lowerPhasor_ *= lowerStep_;
  if (index % traceSpacing == 0) traceDebug(std::abs(upperWindow_.sum) - std::abs(lowerWindow_.sum));
  if (--tickCountdown_ > 0) return;
  // A tick every 16.5 decimated samples: eight a bit, 60 a character period of 7.5 bits.
  tickCountdown_ = toggle_ ? 16 : 17;
  toggle_ = !toggle_;
  tick();
}

void RTTYModDemod::tick() {
  history_[static_cast<std::size_t>(historyIndex_)] = {std::abs(lowerWindow_.sum), std::abs(upperWindow_.sum)};
  // Mark (the upper tone) reads as 1: D0 is the newest eighth-bit slot (the stop bit), D6 lies
  // six bits back (the start bit).
  std::array<double, 7> d{};
  for (int k = 0; k < 7; ++k) {
    const auto& h = history_[static_cast<std::size_t>((historyIndex_ - 8 * k + 128) % 128)];
    d[static_cast<std::size_t>(k)] = h[1] - h[0];
  }
  const auto [low, high] = std::minmax_element(d.begin(), d.end());
  const double thr = (*low + *high) / 2.0;
  double score = 2.0 * (d[0] - thr) - (d[6] - thr);
  unsigned char code = 0;
  for (int k = 1; k <= 5; ++k) {
    score += std::fabs(d[static_cast<std::size_t>(k)] - thr);
    code = static_cast<unsigned char>((code << 1) | (d[static_cast<std::size_t>(k)] > thr ? 1 : 0));
  }
  auto& r = records_[static_cast<std::size_t>(phase_)];
  r.s2 = r.s1;
  r.s1 = r.s0;
  r.s0 = score;
  r.previousCode = r.code;
  r.code = code;
  if (score > best_) {
    best_ = score;
    bestCode_ = code;
    bestPhase_ = phase_;
  }
  if (++phase_ == ticksPerCharacter) decideCharacter();
  historyIndex_ = (historyIndex_ + 1) % 128;
}

void RTTYModDemod::decideCharacter() {
  int32_t dist = std::abs(bestPhase_ - lastPhase_);
  if (dist > ticksPerCharacter / 2) dist = ticksPerCharacter - dist;
  if (dist > 2) {
    // The timing jumps only when the new phase has scored better over the last three periods.
    const auto& now = records_[static_cast<std::size_t>(bestPhase_)];
    const auto& last = records_[static_cast<std::size_t>(lastPhase_)];
    if (now.s0 + now.s1 + now.s2 > last.s0 + last.s1 + last.s2) {
      std::cout << now.s0 << ' ' << now.s1 << ' ' << now.s2 << ' ' << last.s0 << ' ' << last.s1 << ' ' << last.s2
                << "   ";
    } else {
      bestCode_ = last.code;
      bestPhase_ = lastPhase_;
      dist = 0;
    }
  }
  if (bestCode_ == 4) figures_ = false;
  const unsigned char ch = ita2Table[static_cast<std::size_t>(figures_ ? bestCode_ + 32 : bestCode_)];
  if (ch == figsCode) {
    figures_ = true;
  } else if (ch == ltrsCode) {
    figures_ = false;
  } else {
    if (dist > 2) std::cout << '#' << dist;
    // Code 0, the blank, is what idle and noise decode to most: written out, it would put NUL
    // bytes into the text that a reader of standard output takes.
    if (ch != 0) std::cout << static_cast<char>(ch);
    std::cout << std::flush;
  }
  phase_ = 0;
  best_ = -1e15;
  lastPhase_ = bestPhase_;
}

void RTTYModDemod::traceDebug(float value) {
  debug_[static_cast<std::size_t>(debugIndex_)] = value;
  if (++debugIndex_ < debugLength) return;
  debugIndex_ = 0;
  postDebugTrace(debug_);
  debug_ = buff<float>(debugLength, 0.0f);
}

// The full trace goes to the front end, which owns it from then on; nothing while unbound.
void RTTYModDemod::postDebugTrace(buff<float> trace) {
  if (!newDebug.get()) return;
  clientUpdates::process().postArray(clientUpdates::queue::client, newDebug, *this, std::move(trace), 0.0, 0.0, 0);
}

}  // namespace vc
