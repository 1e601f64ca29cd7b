/*
 * Draws queued text as tones, using one oscillator for the current pixel and one for the previous
 * pixel. The sample loop fades between the two and counts the pixel down; at its end a boundary
 * step moves to the next pixel, column or glyph. The position, the countdown and both oscillators
 * persist between blocks, so a pixel may span several of them.
 */
#include "modes/hell/hellschreiberModDemod.h"

#include <cmath>

#include "chain/clientModDemod.h"
#include "chain/vtrx.h"
#include "modes/hell/hellFont.h"
#include "runtime/refuseUnless.h"
#include "runtime/unfusedProducts.h"

namespace vc {

namespace {

constexpr double pi = 3.14159265358979323846;
constexpr double topRowHz = 1300.0;
constexpr double peakHalf = 0.45;
// Column 5 is the blank column in front of every glyph; the glyph's own run from 4 down.
constexpr int32_t blankColumn = 5;

// The bounds keep a pixel between 96 samples (step 500) and 9600 (step 5).
bool usable(double step) { return std::isfinite(step) && step >= 5.0 && step <= 500.0; }

using unfused::rotated;

}  // namespace

hellschreiberModDemod::hellschreiberModDemod(std::shared_ptr<syncTask> executor) : modDemod(std::move(executor)) {
  refuseUnless(frequencyStep, "hellschreiberModDemod", "frequencyStep", usable);
}

void hellschreiberModDemod::QueueText(std::string text, int32_t n) {
  logTextLeftOut("hellschreiberModDemod", ring_.queueText(text, n));
}

buff<float> hellschreiberModDemod::demodulate(const buff<complexFloat>& block) { return realParts(block); }

double hellschreiberModDemod::usableStep() {
  // A refused step is put back on the mode's executor; until then the last good one is used.
  const double step = frequencyStep.get();
  if (usable(step)) lastGoodStep_ = step;
  return lastGoodStep_;
}

void hellschreiberModDemod::modulate(const buff<complexFloat>&, const buff<complexFloat>& out) {
  const double step = usableStep();
  const auto b = static_cast<int32_t>(48000.0 / step);
  for (std::uint64_t i = 0; i < out.count; ++i) {
    const int32_t old = countdown_--;
    int32_t c = old - 1;
    if (old <= 0) {
      pixelBoundary(b, step);
      c = b;
    }
    // As c falls from b to 0, gA rises from 0 to 0.9 and gB falls from 0.9 to 0. The two add up to
    // 0.9, so adjacent lit pixels show no dip in gain.
    const double gA = (std::cos(static_cast<double>(c) / b * pi) + 1.0) * level_ * peakHalf;
    const double gB = (std::cos(static_cast<double>(c - b) / b * pi) + 1.0) * previousLevel_ * peakHalf;
    phasorA_ = rotated(phasorA_, stepA_);
    phasorB_ = rotated(phasorB_, stepB_);
    const std::complex<double> s = phasorA_ * gA + phasorB_ * gB;
    out[i] = complexFloat(static_cast<float>(s.real()), static_cast<float>(s.imag()));
  }
  // Repeated rotation lets rounding errors build up in the magnitudes, so both are brought back to
  // 1 after each block.
  phasorA_ /= std::abs(phasorA_);
  phasorB_ /= std::abs(phasorB_);
}

void hellschreiberModDemod::pixelBoundary(int32_t pixelSamples, double step) {
  countdown_ = pixelSamples;
  mask_ *= 2;
  if (row_ != 0) {
    --row_;
  } else {
    row_ = 7;
    // A glyph of width 3 runs through columns 5, 4, 3 and 2, the blank one first. All the counters
    // start at 0, so the first boundary already fetches a glyph.
    if (column_ > blankColumn - hellFont[static_cast<std::size_t>(glyph_)][0])
      --column_;
    else
      nextGlyph();
    // Loaded at every new column: the column byte and the mask of its bottom pixel.
    columnBits_ = column_ <= 4 ? hellFont[static_cast<std::size_t>(glyph_)][static_cast<std::size_t>(blankColumn - column_)] : 0;
    mask_ = 1;
  }
  // The old tone must be copied before its level and step are replaced. phasorA_ itself is not
  // reset, so the new tone starts at the phase the old one had reached.
  stepB_ = stepA_;
  phasorB_ = phasorA_;
  previousLevel_ = level_;
  level_ = (mask_ & columnBits_) != 0 ? 1.0 : 0.0;
  // Row 7, the bottom pixel, is the lowest tone: at a step of 30 it lies at 1090 Hz, and row 0 at
  // 1300 Hz.
  const double w = (topRowHz - row_ * step) / 48000.0 * 2.0 * pi;
  stepA_ = {std::cos(w), std::sin(w)};
}

void hellschreiberModDemod::nextGlyph() {
  column_ = blankColumn;
  // Glyph 0 is the space, which stays selected when the ring is empty, for '~' and for codes
  // outside 32 to 127.
  glyph_ = 0;
  const auto taken = ring_.takeNextChar(sentChars);
  if (!taken) return;
  // '~' is never drawn: it marks the end of the text and releases the transmitter.
  if (*taken == '~') {
    if (auto channel = ownerVtrx()) channel->ptt.set(false, true);
    return;
  }
  const int32_t index = static_cast<int32_t>(*taken) - 32;
  if (index >= 0 && index < 96) glyph_ = index;
}

}  // namespace vc
