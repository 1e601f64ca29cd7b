#include "chain/ssbModDemod.h"

#include <algorithm>

#include <spdlog/spdlog.h>

#include "chain/Wireless.h"
#include "chain/clientModDemod.h"
#include "chain/filterDesign.h"
#include "chain/micEqDefaults.h"
#include "chain/shapedResponse.h"

namespace vc {

namespace {

constexpr int eqTaps = 2048;
constexpr int bandTaps = 1536;
// Until the channel sets the transmit filter the designs take these edges in this order, as the
// mode always has: a band of 3250 Hz around 1575 Hz, negated.
constexpr float firstLow = 3200.0f;
constexpr float firstHigh = -50.0f;

}  // namespace

ssbModDemod::ssbModDemod(std::shared_ptr<syncTask> executor)
    : modDemod(std::move(executor)),
      txEqFilter_(designBandPass(firstLow, firstHigh, 48000, eqTaps, eqTaps)),
      txBandFilter_(designBandPass(firstLow, firstHigh, 48000, bandTaps, bandTaps)) {
  designTxEqFilter(firstLow, firstHigh);
}

buff<float> ssbModDemod::demodulate(const buff<complexFloat>& block) { return realParts(block); }

void ssbModDemod::setTxFilter(int32_t low, int32_t high) {
  // The transmit side runs at 48 kHz: edges beyond its Nyquist frequency mean nothing, and held
  // within it the 100 Hz margins cannot overflow.
  constexpr int32_t nyquist = 24000;
  const int32_t heldLow = std::clamp(low, -nyquist, nyquist);
  const int32_t heldHigh = std::clamp(high, -nyquist, nyquist);
  if (heldLow != low || heldHigh != high)
    spdlog::error("ssbModDemod setTxFilter {} {} clamped to {} {}", low, high, heldLow, heldHigh);
  const auto lo = static_cast<float>(heldLow + 100);
  const auto hi = static_cast<float>(heldHigh - 100);
  txBandFilter_.setTaps(designBandPass(lo, hi, 48000, bandTaps, bandTaps));
  designTxEqFilter(lo, hi);
}

void ssbModDemod::designTxEqFilter(float low, float high) {
  if (!UseMicEQ.get()) {
    txEqFilter_.setTaps(designBandPass(low, high, 48000, eqTaps, eqTaps));
    return;
  }
  const buff<float> curve = buildMicEqCurve();
  const auto shape = [&](std::size_t c, complexFloat& bin) {
    const bool negative = c >= micEqCurveLength;
    const double f = (negative ? static_cast<double>(c) - eqTaps : static_cast<double>(c)) * micEqBinHz;
    if (f < low || f >= high) return;
    // A negative bin takes the entry one bin below its mirror image.
    bin *= curve[negative ? eqTaps - 1 - c : c];
  };
  txEqFilter_.setTaps(shapedResponse(designBandPassUnwindowed(low, high, eqTaps, eqTaps), shape));
}

void ssbModDemod::modulate(const buff<complexFloat>& mic, const buff<complexFloat>& out) {
  mic.copy(txEqFilter_.inputBlock);
  txEqFilter_.process();
  driveAndClip(txEqFilter_.outputBlock, compression.get(), txBandFilter_.inputBlock);
  txBandFilter_.process();
  limiter_.process(txBandFilter_.outputBlock, out);
}

}  // namespace vc
