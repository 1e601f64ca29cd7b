// A channel's receive processing: one IQ chunk of its radio at a time, shifted to the dial,
// brought to the mode's rate, filtered in 512-sample blocks and demodulated into levelled audio,
// with the meters, the audio and IQ events, the spectrum and VOX.
#include <algorithm>
#include <cmath>
#include <span>

#include "chain/Radio.h"
#include "chain/channelPlan.h"
#include "chain/vtrx.h"
#include "runtime/arrayMath.h"
#include "runtime/clientUpdates.h"

namespace vc {

namespace {

constexpr double pi = 3.1415927;
constexpr int32_t blockLength = static_cast<int32_t>(fftFilter::blockLength);
// Blocks after a ptt switch during which both AGCs hold their gain, and the part of them (from
// the switch to this count) during which receive audio still goes through the transmit AGC.
constexpr int32_t holdBlocks = 50;
constexpr int32_t txAgcUntil = 20;
// The meters are updated every 18th block.
constexpr int32_t meterEvery = 17;
constexpr float denoiseMaxGain = 10.0f;

// The chunk, or a copy of it with every sample that is not finite set to zero: one such sample
// would otherwise ride through the filter histories into the meters and the AGC.
buff<complexFloat> finiteChunk(const buff<complexFloat>& chunk) {
  const auto* v = reinterpret_cast<const float*>(chunk.data);
  const std::size_t n = 2 * chunk.count;
  // x * 0 is 0 for every finite x and NaN for an infinity or a NaN; partial sums let it vectorise.
  float probe[8] = {};
  std::size_t i = 0;
  for (; i + 8 <= n; i += 8)
    for (std::size_t k = 0; k < 8; ++k) probe[k] += v[i + k] * 0.0f;
  for (; i < n; ++i) probe[0] += v[i] * 0.0f;
  float sum = 0.0f;
  for (float p : probe) sum += p;
  if (sum == 0.0f) return chunk;
  buff<complexFloat> clean(chunk.count);
  for (std::size_t s = 0; s < chunk.count; ++s) {
    const complexFloat x = chunk[s];
    clean[s] = std::isfinite(x.real()) && std::isfinite(x.imag()) ? x : complexFloat(0.0f, 0.0f);
  }
  return clean;
}

}  // namespace

void vtrx::processRxChunk(buff<complexFloat> chunk, int64_t centreFrequency, int32_t sampleRate,
                          buff<float> widebandBlock, double widebandSpan, int32_t adc) {
  if (!running || adc < 0 || adc > 3) return;
  chunk = finiteChunk(chunk);
  if (!combineAdcs(chunk, centreFrequency, sampleRate, adc)) return;
  if (SendIQ.get()) {
    raiseIQ(chunk, centreFrequency, sampleRate);
    // Such a channel only forwards IQ.
    if (OwnerID.get() > 0) return;
  }
  if (!mode) return;
  if (sampleRate != lastRate) {
    lastRate = sampleRate;
    rxFill = 0;
  }
  const int32_t modeRate = mode->sampleRate();
  if (modeRate != lastModeRate) {
    lastModeRate = modeRate;
    rxFill = 0;
  }
  if (modeRate > 0 && modeRate != rxFilterRate) designRxFilter(modeRate);

  const receivePlan plan = receivePlanFor(sampleRate, modeRate);
  bandwidthSufficient.set(plan.sufficient, true);
  if (!plan.sufficient) {
    processRxSpectrumChunk(chunk, centreFrequency, sampleRate, widebandBlock, widebandSpan);
    return;
  }

  const double phaseStep = (static_cast<double>(centreFrequency) - static_cast<double>(vfo.get())) * pi * 2 / sampleRate;
  const auto D = static_cast<uint64_t>(plan.decimation);
  const bool rational = plan.up != 1 || plan.down != 1;
  if (!rational && resampler.active()) resampler = rationalResampler();
  if (rational && (resampler.up != plan.up || resampler.down != plan.down)) resampler = rationalResampler(plan.up, plan.down);

  uint64_t pos = 0;
  uint64_t remaining = chunk.count;
  while (remaining > 0) {
    const auto room = static_cast<uint64_t>(blockLength - rxFill);
    uint64_t take = 0;
    if (!rational) {
      take = std::min(room * D, remaining);
      const uint64_t n = take / D;
      if (n > 0) rxDownConverter.run(phaseStep, plan.decimation, slice(chunk, pos, take), slice(rxFilter.inputBlock, rxFill, n));
      rxFill += static_cast<int32_t>(n);
    } else {
      const uint64_t want = ((room + 1) * D * static_cast<uint64_t>(plan.down)) / static_cast<uint64_t>(plan.up);
      take = std::min(want, remaining);
      take = std::min((take + D - 1) / D * D, remaining);
      const uint64_t n = take / D;
      const buff<complexFloat> input = resampler.prepare(static_cast<int64_t>(n));
      if (n > 0 && input.count == n) rxDownConverter.run(phaseStep, plan.decimation, slice(chunk, pos, take), input);
      rxFill += resampler.process(slice(rxFilter.inputBlock, rxFill, room));
    }
    pos += take;
    remaining -= take;
    if (rxFill == blockLength) receiveBlock(phaseStep);
  }

  processRxSpectrumChunk(chunk, centreFrequency, sampleRate, widebandBlock, widebandSpan);
  runVox(static_cast<double>(chunk.count) / sampleRate);
}

bool vtrx::combineAdcs(buff<complexFloat>& chunk, int64_t& centreFrequency, int32_t& sampleRate, int32_t adc) {
  adcMask |= 1 << adc;
  if (ADCs.get() != 3) return true;
  const auto a = static_cast<std::size_t>(adc);
  adcChunks[a] = chunk;
  adcCentres[a] = centreFrequency;
  adcRates[a] = sampleRate;
  // Bits of the mask may have been set while the channel did not combine: both chunks must be held.
  if ((adcMask & 3) != 3 || adcChunks[0].empty() || adcChunks[1].empty()) return false;
  centreFrequency = adcCentres[0];
  sampleRate = adcRates[0];
  if (adcChunks[0].count == adcChunks[1].count && adcCentres[0] == adcCentres[1] && adcRates[0] == adcRates[1]) {
    const double phase = ADC1Phase.get() * pi / 180.0;
    const double gain = ADC1Gain.get();
    const complexFloat rotation(static_cast<float>(gain * std::cos(phase)), static_cast<float>(gain * std::sin(phase)));
    chunk = multiply(adcChunks[1], rotation);
    addInto(adcChunks[0], chunk, chunk);
  } else {
    // Samples of different bands or rates cannot be summed.
    chunk = adcChunks[0];
  }
  adcMask = 0;
  for (auto& held : adcChunks) clearBuff(held);
  return true;
}

void vtrx::receiveBlock(double phaseStep) {
  rxFill = 0;
  rxFilter.process();
  const buff<complexFloat>& filtered = rxFilter.outputBlock;
  // The dial lies outside the received band.
  if (std::abs(phaseStep) >= 3.14) filtered.fill(complexFloat(0.0f, 0.0f));
  micPeak = std::max(micPeak, microphoneLevel());
  if (meterCount++ >= meterEvery) {
    meterCount = 0;
    updateMeters();
  }

  const buff<float> audio = mode->demodulate(filtered);
  if (audio.empty()) return;
  const bool stereo = audio.count != static_cast<uint64_t>(blockLength);
  const auto level = static_cast<float>(signalStrength.get());
  const auto rx = rxagc.get();
  const auto tx = txagc.get();
  auto levelled = [&](const std::shared_ptr<agc>& a, bool hold, bool applyVolume) {
    return a ? a->process(audio, hold, applyVolume, level) : audio;
  };

  if (ptt.get()) {
    const bool hold = txHoldCount > 0;
    if (hold) --txHoldCount;
    outputStream.writeOutputAudio(levelled(tx, hold, true), useResampler.get(), stereo);
    rxHoldCount = holdBlocks;
    return;
  }
  const bool hold = rxHoldCount > 0;
  if (hold) --rxHoldCount;
  txHoldCount = holdBlocks;
  const bool denoise = mode->rnnoise.get();
  buff<float> out = rxHoldCount > txAgcUntil ? levelled(tx, hold, true) : levelled(rx, hold, !denoise);
  if (denoise) out = suppressNoise(out, hold);
  outputStream.writeOutputAudio(out, useResampler.get(), stereo);
  if (SendAudio.get()) raiseAudio(out);
}

buff<float> vtrx::suppressNoise(const buff<float>& audio, bool hold) {
  if (!denoiser) denoiser = std::make_unique<noiseSuppressor>();
  const double squelch = mode->rnnoiseSquelch.get();
  // A percentage; a value that is not a number suppresses nothing.
  const auto amount = static_cast<float>(std::isnan(squelch) ? 0.0 : std::clamp(squelch, 0.0, 100.0));
  denoiser->process(std::span<float>(audio.data, audio.count), audio.count != static_cast<uint64_t>(blockLength), amount);
  if (const auto rx = rxagc.get()) {
    denoiseAgc->Attack.set(rx->Attack.get(), true);
    denoiseAgc->Decay.set(rx->Decay.get(), true);
    denoiseAgc->Hang.set(rx->Hang.get(), true);
    denoiseAgc->Volume.set(rx->Volume.get(), true);
  }
  denoiseAgc->MaxGain.set(denoiseMaxGain, true);
  return denoiseAgc->process(audio, hold, true, static_cast<float>(signalStrength.get()));
}

void vtrx::updateMeters() {
  double peak = 0.0;
  for (const complexFloat v : rxFilter.outputBlock) {
    const double re = v.real(), im = v.imag();
    peak = std::max(peak, re * re + im * im);
  }
  signalStrength.set(10.0 * std::log10(10.0 * peak + 1e-180), true);
  micLevel.set(micPeak, true);
  micPeak = 0.0;
  TuningValid.set(tuningValid(), true);
}

bool vtrx::tuningValid() {
  if (radio.expired()) return true;
  double lowest = 0.0, highest = 0.0;
  for (;;) {
    const uint32_t before = coverageVersion.load(std::memory_order_acquire);
    lowest = coveredLow.load(std::memory_order_relaxed);
    highest = coveredHigh.load(std::memory_order_relaxed);
    std::atomic_thread_fence(std::memory_order_acquire);
    if (before % 2 == 0 && coverageVersion.load(std::memory_order_relaxed) == before) break;
  }
  // Bounded as the radio's planning bounds a dial.
  const double dial = static_cast<double>(std::clamp(vfo.get(), -(int64_t{1} << 60), int64_t{1} << 60));
  const int32_t low = rxFilterLow.load(), high = rxFilterHigh.load();
  return dial + low - Radio::marginHz >= lowest && dial + high + Radio::marginHz <= highest;
}

double vtrx::microphoneLevel() const {
  const auto& stream = microphone.stream();
  return stream ? static_cast<double>(stream->peak()) : 0.0;
}

void vtrx::runVox(double seconds) {
  if (!foregroundDisplay.get() || !useVox.get()) return;
  const double level = microphoneLevel();
  const double threshold = VoxThreshold.get();
  if (!ptt.get()) {
    if (level > threshold) {
      ptt.set(true, true);
      voxHoldLeft = VoxHold.get();
    }
    return;
  }
  if (level > threshold * 0.5) {
    voxHoldLeft = VoxHold.get();
    return;
  }
  voxHoldLeft -= seconds;
  if (voxHoldLeft <= 0.0) ptt.set(false, true);
}

void vtrx::raiseAudio(const buff<float>& audio) {
  if (!newAudio.get()) return;
  buff<float> copy(audio.count);
  audio.copy(copy);
  clientUpdates::process().postArray(clientUpdates::queue::render, newAudio, *this, std::move(copy));
}

void vtrx::raiseIQ(const buff<complexFloat>& chunk, int64_t centreFrequency, int32_t sampleRate) {
  if (!newIQ.get()) return;
  buff<complexFloat> copy(chunk.count);
  chunk.copy(copy);
  clientUpdates::process().postArray(clientUpdates::queue::render, newIQ, *this, std::move(copy),
                                     static_cast<double>(centreFrequency), sampleRate);
}

}  // namespace vc
