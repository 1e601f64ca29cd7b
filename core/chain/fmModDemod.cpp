#include "chain/fmModDemod.h"

#include <algorithm>
#include <cmath>

#include "chain/filterDesign.h"
#include "chain/shapedResponse.h"

namespace vc {

namespace {

constexpr double narrowRate = 48000.0;
constexpr double wideRate = 384000.0;
constexpr double wideDeviation = 12000.0;
constexpr int rxTaps = 1024;
constexpr double twoPi = 2.0 * singlePi;

float wideAngle(double hz) { return static_cast<float>(twoPi * hz / wideRate); }

// 6 dB per octave from `corner` up to `top`, over a prototype's spectrum at `rate`.
buff<complexFloat> deEmphasised(const buff<complexFloat>& proto, double rate, double corner, double top) {
  return shapedResponse(proto, [=](std::size_t i, complexFloat& bin) {
    const double f = static_cast<double>(i) * rate / rxTaps;
    if (f >= corner && f < top) bin *= static_cast<float>(corner / f);
  });
}

}  // namespace

fmModDemod::fmModDemod(std::shared_ptr<syncTask> executor)
    : modDemod(std::move(executor)),
      tx_(300.0f,
          [](const buff<float>& curve, std::size_t i, double f, complexFloat& bin) {
            // Pre-emphasis, 6 dB per octave from 300 Hz, under the user's curve.
            bin *= static_cast<float>(f / 300.0);
            bin *= curve[i];
          }),
      rxAudioFilter_(deEmphasised(designBandPassUnwindowed(300.0f, 3000.0f, rxTaps, rxTaps), narrowRate, 300.0, 3000.0)),
      pilotPhase_(0.0f),
      pilotStep_(wideAngle(19000.0)),
      pilotCentre_(wideAngle(19000.0)),
      pilotRange_(wideAngle(50.0)) {
  ctcssTone_.rate = static_cast<float>(narrowRate);
  // Two cascaded one-pole low-passes (57.3 Hz and 266.55 Hz) with unit gain at 0 Hz.
  const double m = std::exp(-twoPi * 57.3 / wideRate);
  const double o = std::exp(-twoPi * 266.55 / wideRate);
  pilotA1_ = static_cast<float>(-(m + o));
  pilotA2_ = static_cast<float>(m * o);
  pilotB0_ = 1.0f + pilotA1_ + pilotA2_;
  pilotK1_ = wideAngle(31.0);
  pilotK2_ = static_cast<float>(-std::exp(-twoPi * 5.765 / wideRate) * pilotK1_);
}

int32_t fmModDemod::sampleRate() {
  const double dev = deviation.get();
  if (dev == 0.0) return wideFiltersBuilt_ ? 384000 : 48000;
  return dev < wideDeviation ? 48000 : 384000;
}

void fmModDemod::buildWideFilters() {
  const buff<complexFloat> taps =
      deEmphasised(designBandPass(30.0f, 15000.0f, static_cast<int>(wideRate), rxTaps, rxTaps), wideRate, 3183.0, 15000.0);
  rxAudioFilter_ = fftFilter(taps);
  rxStereoFilter_ = fftFilter(taps);
  wideFiltersBuilt_ = true;
}

float fmModDemod::discriminate(complexFloat z, float scale) {
  const std::complex<double> zd(z.real(), z.imag());
  if (!std::isfinite(zd.real()) || !std::isfinite(zd.imag())) return 0.0f;
  const std::complex<double> d = zd * std::conj(rxPrevSample_);
  rxPrevSample_ = zd;
  return static_cast<float>(std::atan2(d.imag(), d.real())) * scale;
}

void fmModDemod::pilotCarrier(const complexFloat* x, float* carrier, std::size_t n) {
  const double wrap = 2.0 * static_cast<double>(singlePi);
  const float low = pilotCentre_ - pilotRange_ / 2.0f;
  const float high = pilotCentre_ + pilotRange_ / 2.0f;
  for (std::size_t k = 0; k < n; ++k) {
    const float v = x[k].real();
    const float c = std::cos(pilotPhase_);
    const float s = std::sin(pilotPhase_);
    const float q = pilotB0_ * (s * v) - pilotA1_ * pilotQ1_ - pilotA2_ * pilotQ2_;
    const float i = pilotB0_ * (c * v) - pilotA1_ * pilotI1_ - pilotA2_ * pilotI2_;
    pilotQ2_ = pilotQ1_;
    pilotI2_ = pilotI1_;
    pilotQ1_ = q;
    pilotI1_ = i;
    // Locked, the sine arm is positive and the cosine arm near zero; outside that the error
    // saturates so the loop still pulls in.
    const float e = q > std::fabs(i) ? i / q : (i > 0.0f ? 1.0f : -1.0f);
    const auto step = static_cast<float>(static_cast<double>(pilotK1_) * e +
                                         static_cast<double>(pilotK2_) * pilotPrevError_ + pilotStep_);
    pilotPrevError_ = e;
    pilotStep_ = std::clamp(step, low, high);
    // The subcarrier comes from the phase the arms compared with this sample. The phase after
    // the step would lead by one sample, 36 degrees at 38 kHz, and hold the separation of left
    // and right near 20 dB.
    carrier[k] = 2.0f * std::sin(2.0f * pilotPhase_);
    pilotPhase_ += pilotStep_;
    if (static_cast<double>(pilotPhase_) > wrap) pilotPhase_ = static_cast<float>(pilotPhase_ - wrap);
  }
}

buff<float> fmModDemod::demodulate(const buff<complexFloat>& block) {
  const int32_t rate = sampleRate();
  if (rate > narrowRate && !wideFiltersBuilt_) buildWideFilters();
  // 3.14, not pi: the receive audio level depends on it.
  float scale = static_cast<float>(narrowRate / (deviation.get() * 3.14));
  if (!std::isfinite(scale)) scale = 0.0f;
  const bool wide = wideFiltersBuilt_;
  const auto decimation = static_cast<std::uint64_t>(std::max<int32_t>(1, rate / 48000));
  const bool stereo = Stereo.get();
  constexpr std::uint64_t L = fftFilter::blockLength;

  buff<float> audio(wide ? block.count / decimation * 2 : block.count);
  std::uint64_t produced = 0;
  // The channel hands 512-sample blocks. A block of another length is taken in pieces that end
  // at the filter's block boundary, so the filter's input never overflows; audio of a piece that
  // does not reach the boundary comes from the previous filter block.
  for (std::uint64_t done = 0; done < block.count;) {
    const std::uint64_t start = rxWritePos_;
    const std::uint64_t n = std::min(block.count - done, L - start);
    for (std::uint64_t k = 0; k < n; ++k)
      rxAudioFilter_.inputBlock[start + k] = complexFloat(discriminate(block[done + k], scale), 0.0f);
    rxWritePos_ += n;
    if (rxWritePos_ >= L) {
      if (wide) {
        pilotCarrier(rxAudioFilter_.inputBlock.data, carrier_.data, L);
        for (std::uint64_t k = 0; k < L; ++k)
          rxStereoFilter_.inputBlock[k] = rxAudioFilter_.inputBlock[k] * carrier_[k];
      }
      rxAudioFilter_.process();
      if (wide) rxStereoFilter_.process();
      rxWritePos_ = 0;
    }
    if (!wide) {
      for (std::uint64_t k = 0; k < n; ++k) audio[done + k] = rxAudioFilter_.outputBlock[start + k].real();
    } else {
      // Every decimation-th filtered sample: the 15 kHz filter is the anti-alias filter.
      for (std::uint64_t p = (start + decimation - 1) / decimation * decimation; p < start + n; p += decimation) {
        if (produced + 2 > audio.count) break;
        const float M = rxAudioFilter_.outputBlock[p].real();
        const float D = stereo ? rxStereoFilter_.outputBlock[p].real() : 0.0f;
        // Left first: the difference signal is left minus right.
        audio[produced++] = M + D;
        audio[produced++] = M - D;
      }
    }
    done += n;
  }
  return audio;
}

void fmModDemod::modulate(const buff<complexFloat>& mic, const buff<complexFloat>& out) {
  const buff<complexFloat> y = tx_.process(mic, compression.get());
  double toneShare = 1.0;
  const double ctcss = CTCSS.get();
  if (ctcss > 0.0) {
    ctcssTone_.setFrequency(ctcss);
    // Added after the last band-pass, which would remove it.
    ctcssTone_.addTone(y, 0.1f);
    toneShare = 0.85;
  }
  const double perUnit = deviation.get() * toneShare * twoPi / narrowRate;
  const std::uint64_t n = std::min(out.count, y.count);
  for (std::uint64_t i = 0; i < n; ++i) {
    txPhase_ += y[i].real() * perUnit;
    out[i] = complexFloat(static_cast<float>(0.99 * std::cos(txPhase_)), static_cast<float>(0.99 * std::sin(txPhase_)));
  }
  if (txPhase_ > twoPi)
    txPhase_ -= twoPi;
  else if (txPhase_ < -twoPi)
    txPhase_ += twoPi;
  // A deviation or microphone sample that is not a number must not stop the carrier for good.
  if (!std::isfinite(txPhase_)) txPhase_ = 0.0;
}

}  // namespace vc
