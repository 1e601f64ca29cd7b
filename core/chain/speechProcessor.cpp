/*
 * Takes a microphone block through three filters with the clipper and limiter between them, each
 * stage writing straight into the next filter's input block.
 */
#include "chain/speechProcessor.h"

#include <utility>

#include "chain/Wireless.h"
#include "chain/filterDesign.h"
#include "chain/shapedResponse.h"

namespace vc {

namespace {

constexpr int eqTaps = 2048;
constexpr int bandTaps = 1536;
constexpr float eqLow = 300.0f;
constexpr float bandHigh = 3000.0f;

}  // namespace

// shape_ is declared ahead of the filters, so it is ready when equaliserTaps() calls it here.
speechProcessor::speechProcessor(float bandLow, eqShape shape)
    : shape_(std::move(shape)),
      txEqFilter_(equaliserTaps()),
      txBandFilter_(designBandPass(bandLow, bandHigh, 48000, bandTaps, bandTaps)),
      txOutputFilter_(designBandPass(bandLow, bandHigh, 48000, bandTaps, bandTaps)) {}

buff<complexFloat> speechProcessor::equaliserTaps() const {
  const buff<float> curve = buildMicEqCurve();
  return shapedResponse(designBandPassUnwindowed(eqLow, bandHigh, eqTaps, eqTaps),
                        [&](std::size_t i, complexFloat& bin) {
                          // Bins from 1024 up are negative frequencies: bin 2047 is -23.4375 Hz.
                          // Only bins 13 (304.6875 Hz) to 127 (2976.5625 Hz) reach shape_.
                          const double f = (i < eqTaps / 2 ? static_cast<double>(i) : static_cast<double>(i) - eqTaps) *
                                           48000.0 / eqTaps;
                          if (f >= eqLow && f < bandHigh) shape_(curve, i, f, bin);
                        });
}

buff<complexFloat> speechProcessor::process(const buff<complexFloat>& mic, double compression) {
  const int32_t version = currentMicEqVersion();
  if (version != micEqVersion_) {
    // Noted before the curve is read, so points that change during the rebuild cause another one
    // at the next block.
    micEqVersion_ = version;
    txEqFilter_.setTaps(equaliserTaps());
  }
  mic.copy(txEqFilter_.inputBlock);
  txEqFilter_.process();
  driveAndClip(txEqFilter_.outputBlock, compression, txBandFilter_.inputBlock);
  txBandFilter_.process();
  limiter_.process(txBandFilter_.outputBlock, txOutputFilter_.inputBlock);
  txOutputFilter_.process();
  return txOutputFilter_.outputBlock;
}

}  // namespace vc
