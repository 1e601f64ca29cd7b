#include "modes/cw/cwModDemod.h"

#include <algorithm>
#include <cmath>
#include <limits>

#include "chain/Radio.h"
#include "chain/vtrx.h"
#include "modes/cw/morseTables.h"
#include "runtime/refuseUnless.h"

namespace vc {

namespace {

constexpr double pi = 3.14159265358979323846;
constexpr int32_t keyRamp = 256;
constexpr double keyLevel = 0.99;
constexpr double elementLevel = 0.95;
// The receiver looks at every 32nd sample: 1500 envelope steps a second.
constexpr int32_t stepSamples = 32;
constexpr int32_t countLimit = std::numeric_limits<int32_t>::max() - 1;

bool endsTransmission(unsigned char ch) { return ch == '\n' || ch == '\r' || ch == '`'; }

}  // namespace

cwModDemod::cwModDemod(std::shared_ptr<syncTask> executor) : modDemod(std::move(executor)) {
  txFiltered = false;
  txBlockMode = false;
  minPhaseRx = true;
  refuseUnless(wpm, "cwModDemod", "wpm", [](double v) { return v >= 5.0 && v <= 100.0; });
  refuseUnless(freq, "cwModDemod", "freq", [](double v) { return std::isfinite(v); });
  refuseUnless(sidetoneVolume, "cwModDemod", "sidetoneVolume", [](double v) { return std::isfinite(v); });
  refuseUnless(swHangTime, "cwModDemod", "swHangTime", [](int32_t v) { return v >= 0; });
}

void cwModDemod::QueueText(std::string text, int32_t n) { logTextLeftOut("cwModDemod", ring_.queueText(text, n)); }

void cwModDemod::KeyDown(int64_t) {
  auto channel = ownerVtrx();
  if (channel) channel->keySidetone(true);
  // Nothing at all happens to a ptt that is already on, not even its has-value flag.
  if (channel && !channel->ptt.get()) queueOwnerPtt(true);
  keyRampPosition = 0;
  manualKey = true;
}

void cwModDemod::KeyUp(int64_t) {
  manualKey = false;
  keyRampPosition = 0;
  if (auto channel = ownerVtrx()) channel->keySidetone(false);
}

// ---- Transmit ----

void cwModDemod::modulate(const buff<complexFloat>&, const buff<complexFloat>& out) {
  auto channel = ownerVtrx();
  if (!channel) {
    out.fill(complexFloat(0.0f, 0.0f));
    return;
  }
  const auto radio = channel->owningRadio();
  const bool cwInternal = radio && radio->cwInternal.get();
  const bool radioPtt = radio && radio->RadioPtt.get();
  if (keyerBlock(*channel, cwInternal, out)) return;
  textKeyer(*channel, cwInternal, radioPtt, out);
}

// The hand key; true when it filled the block.
bool cwModDemod::keyerBlock(vtrx& channel, bool cwInternal, const buff<complexFloat>& out) {
  const double pitch = std::clamp(freq.get(), -1e9, 1e9);
  if (std::isfinite(pitch) && std::isfinite(sidetoneVolume.get()))
    channel.setSidetone(static_cast<int32_t>(pitch), static_cast<float>(sidetoneVolume.get()));
  const bool down = manualKey.load();
  if (cwInternal) {
    out.fill(complexFloat(down ? 1.0f : 0.0f, 0.0f));
    if (down) idleSamples_ = 0;
    return down;
  }
  int32_t ramp = keyRampPosition.load();
  if (!down && ramp >= keyRamp) return false;
  const int32_t startRamp = ramp;
  for (std::uint64_t i = 0; i < out.count; ++i) {
    double f = keyLevel;
    if (ramp < keyRamp) {
      ++ramp;
      f = keyLevel * (0.5 + 0.5 * std::cos((keyRamp - ramp) * pi / keyRamp));
    }
    out[i] = complexFloat(static_cast<float>(down ? f : keyLevel - f), 0.0f);
  }
  // A key task that ran meanwhile restarted the edge; its 0 stays.
  int32_t expected = startRamp;
  keyRampPosition.compare_exchange_strong(expected, ramp);
  if (down) idleSamples_ = 0;
  return true;
}

double cwModDemod::sendingWpm() {
  // A refused speed is put back on the mode's executor; until then the last good one is used.
  const double w = wpm.get();
  if (w >= 5.0 && w <= 100.0) lastGoodWpm_ = w;
  return lastGoodWpm_;
}

void cwModDemod::nextElement() {
  const char e = (*elements_)[static_cast<std::size_t>(position_)];
  idleSamples_ = 0;
  const double w = sendingWpm();
  if (e == ' ') {
    level_ = 0.0;
    elementLength_ = static_cast<int32_t>(57600.0 / w);
  } else if (e == '.') {
    level_ = elementLevel;
    elementLength_ = static_cast<int32_t>(57600.0 / w);
  } else if (e == '-') {
    level_ = elementLevel;
    elementLength_ = static_cast<int32_t>(172800.0 / w);
  }
  elementCounter_ = 0;
}

void cwModDemod::textKeyer(vtrx& channel, bool cwInternal, bool radioPtt, const buff<complexFloat>& out) {
  // The key tasks write the sidetone key too; the keyer restates its own state once a block.
  channel.keySidetone(sidetoneDown_);
  for (std::uint64_t i = 0; i < out.count; ++i) {
    if (elementCounter_ >= elementLength_) {
      ++position_;
      if (!elements_ || position_ >= static_cast<int32_t>(elements_->size())) {
        unsigned char ch = static_cast<unsigned char>(idleSymbol);
        if (auto taken = ring_.takeNextChar(sentChars)) {
          ch = *taken;
          if (endsTransmission(ch)) {
            channel.ptt.set(false, true);
            ch = ' ';
          }
        }
        elements_ = &morseTable()[ch];
        position_ = 0;
      }
      if ((*elements_)[static_cast<std::size_t>(position_)] == idleSymbol) {
        level_ = 0.0;
        elementLength_ = 6;
        idleSamples_ += 6;
        if (idleSamples_ * 1000 / 48000 > swHangTime.get()) {
          if (!radioPtt) channel.ptt.set(false, true);
          for (std::uint64_t j = i; j < out.count; ++j) out[j] = complexFloat(0.0f, 0.0f);
          keySidetone(channel, false);
          return;
        }
        elementCounter_ = 0;
      } else {
        nextElement();
      }
    }
    double d = level_;
    const int32_t r = rampLength_;
    if (elementCounter_ <= r)
      d *= 0.5 + 0.5 * std::cos((r - elementCounter_) * pi / r);
    else if (elementCounter_ >= elementLength_ - r)
      d *= 0.5 + 0.5 * std::cos((elementCounter_ - elementLength_ + r) * pi / r);
    out[i] = complexFloat(cwInternal ? (d > 0.0 ? 1.0f : 0.0f) : static_cast<float>(d), 0.0f);
    keySidetone(channel, d > 0.0);
    ++elementCounter_;
  }
}

void cwModDemod::keySidetone(vtrx& channel, bool down) {
  if (down == sidetoneDown_) return;
  sidetoneDown_ = down;
  channel.keySidetone(down);
}

// ---- Receive ----

buff<float> cwModDemod::demodulate(const buff<complexFloat>& block) {
  auto channel = ownerVtrx();
  if (!(channel && channel->isTransmitting())) {
    dotSteps_ = std::max(1, static_cast<int32_t>(dotLength_));
    for (std::uint64_t i = 0; i < block.count; i += stepSamples)
      decodeStep(std::hypot(block[i].real(), block[i].imag()));
    // In whole words per minute the estimate read up to one word slow: 11 for a 12 wpm dot.
    const double estimate = 57600.0 / dotSteps_ / stepSamples;
    if (estimate != rxwpm.get()) rxwpm.set(estimate, true);
  }
  buff<float> audio(block.count);
  mixToAudio(block, audio);
  return audio;
}

void cwModDemod::decodeStep(float m) {
  // A sample that is not a number would stay in both followers for good.
  if (!std::isfinite(m)) return;
  peakLevel_ *= 0.999;
  floorLevel_ *= 1.001;
  if (m > peakLevel_) peakLevel_ += 0.2 * (m - peakLevel_);
  if (m < floorLevel_) floorLevel_ = m;
  const double threshold =
      prevOn_ ? peakLevel_ - 0.5 * (peakLevel_ - floorLevel_) : peakLevel_ - (peakLevel_ - floorLevel_) / 3.0;
  const bool key = m > threshold;

  // Speed: a dot after a letter gap, or a dash after an element gap, spans four dots with its gap.
  // A dash after a word gap (3 : 7) falls in the dot's ratio window too, and at 2.5 dots a sample
  // pulled the estimate some 10 % slow; a gap the decoder reads as a word gap starts no dot sample.
  // Only the dot's window asks: a dash and its element gap still train an estimate far too fast.
  if (key == prevOn_) {
    runLength_ = std::min(runLength_ + 1, countLimit);
  } else {
    if (!key && runLength_ > 22 && previousRunLength_ > 22) {
      const double r = static_cast<double>(runLength_) / previousRunLength_;
      const bool afterLetterGap = previousRunLength_ <= 5 * dotSteps_;
      if ((r > 0.15 && r < 0.45 && afterLetterGap) || (r >= 2.0 && r < 4.0)) {
        dotLength_ = 0.05 * ((runLength_ + previousRunLength_) / 4) + 0.95 * dotLength_;
        dotSteps_ = std::max(1, static_cast<int32_t>(dotLength_));
      }
    }
    prevOn_ = key;
    previousRunLength_ = runLength_;
    runLength_ = 0;
  }

  const int32_t b = dotSteps_;
  if (key != elementState_ && elementCount_ > b / 2) {
    if (key && elementCount_ >= 2 * b) {
      endCharacter();
    } else if (!key) {
      ++codeElements_;
      code_ = code_ * 2 + (elementCount_ >= 2 * b ? 1u : 0u);
    }
    elementCount_ = 0;
    elementState_ = key;
  } else if (key || elementCount_ <= 5 * b) {
    elementCount_ = std::min(elementCount_ + 1, countLimit);
  } else {
    endCharacter();
    elementCount_ = 0;
    elementState_ = key;
  }
}

void cwModDemod::endCharacter() {
  const int64_t index = (static_cast<int64_t>(std::min(codeElements_, 8)) << 5) | code_;
  const char ch = index >= 0 && index <= 255 ? morseDecodeTable()[static_cast<std::size_t>(index)] : ' ';
  if (ch == ' ') {
    blankSent_ = true;
  } else {
    blankSent_ = false;
    newChars.send(std::string(1, ch));
  }
  code_ = 0;
  codeElements_ = 0;
  if (!blankSent_ && elementCount_ > 5 * dotSteps_) {
    newChars.send(" ");
    blankSent_ = true;
  }
}

void cwModDemod::mixToAudio(const buff<complexFloat>& block, buff<float>& audio) {
  const double pitch = freq.get();
  const double a = std::isfinite(pitch) ? pitch * 2.0 * pi / 48000.0 : 0.0;
  const auto stepRe = static_cast<float>(std::cos(a));
  const auto stepIm = static_cast<float>(std::sin(a));
  for (std::uint64_t i = 0; i < block.count; ++i) {
    const float re = mixerRe_ * stepRe - mixerIm_ * stepIm;
    mixerIm_ = mixerRe_ * stepIm + mixerIm_ * stepRe;
    mixerRe_ = re;
    const float y = block[i].real() * mixerRe_ - block[i].imag() * mixerIm_;
    audio[i] = std::isfinite(y) ? y : 0.0f;
  }
  const float norm = std::hypot(mixerRe_, mixerIm_);
  mixerRe_ /= norm;
  mixerIm_ /= norm;
}

}  // namespace vc
