/*
 * Sends two chirps in turn, an up-chirp and the same chirp rotated by half its length, and
 * receives by correlating each block with both. Every 16th sample the stronger filter output
 * decides a bit, which goes to all decoders of the current slot, and the slot then advances.
 * Transmit position, slot and trace progress live in members, so chirps and slot periods run on
 * across block boundaries.
 */
#include "modes/chirp/chirpyModDemod.h"

#include <cmath>

#include <spdlog/spdlog.h>

#include "runtime/logging.h"

namespace vc {

namespace {

// The matched filter of a chirp: its samples reversed in time and conjugated.
buff<complexFloat> matchedTaps(const buff<complexFloat>& chirp) {
  buff<complexFloat> taps(chirp.count);
  for (uint64_t i = 0; i < chirp.count; ++i) taps[i] = std::conj(chirp[chirp.count - 1 - i]);
  return taps;
}

}  // namespace

void makeChirp(buff<complexFloat>& out, double rate, double f0, double f1) {
  constexpr double twoPi = 2.0 * M_PI;
  const auto n = static_cast<double>(out.count);
  double phase = 0.0;
  for (uint64_t i = 0; i < out.count; ++i) {
    // The frequency climbs linearly from f0 and stops one step short of f1, since i ends at n - 1.
    // Accumulating the phase keeps it continuous as the frequency changes.
    phase += (static_cast<double>(i) * (f1 - f0) / n + f0) * twoPi / rate;
    if (phase > twoPi) phase -= twoPi;
    out[i] = complexFloat(static_cast<float>(0.97 * std::cos(phase)), static_cast<float>(0.97 * std::sin(phase)));
  }
}

chirpyModDemod::chirpyModDemod(std::shared_ptr<syncTask> executor)
    : modDemod(std::move(executor)), upChirp_(chirpLength), rotatedChirp_(chirpLength) {
  makeChirp(upChirp_, 48000.0, 0.0, sweep_);
  // Sample chirpLength / 2 takes up-chirp sample 0. Adding chirpLength first keeps the unsigned
  // index from wrapping below zero.
  for (std::size_t k = 0; k < chirpLength; ++k) rotatedChirp_[k] = upChirp_[(k + chirpLength - chirpLength / 2) % chirpLength];
  filterUp_ = fftFilter(matchedTaps(upChirp_));
  filterRotated_ = fftFilter(matchedTaps(rotatedChirp_));
  for (int32_t s = 0; s < slotCount; ++s)
    for (int32_t k = 0; k < 23; ++k) {
      chirpBitDecoder& d = slots_[static_cast<std::size_t>(s)].decoders[static_cast<std::size_t>(k)];
      d.alignment = k;
      d.slot = s;
      // Staggered starts, 0 to 22, give each decoder of a slot its own bit alignment.
      d.bitCounter = k;
    }
}

std::string chirpyModDemod::tracePath() {
  std::string base = dumpFileName();
  const std::string dumpSuffix = ".dump.txt";
  // "x.dump.txt" gives "x.chirp.csv"; a name without that suffix gives just ".chirp.csv".
  if (base.size() >= dumpSuffix.size() && base.compare(base.size() - dumpSuffix.size(), dumpSuffix.size(), dumpSuffix) == 0)
    base.resize(base.size() - dumpSuffix.size());
  else
    base.clear();
  return base + ".chirp.csv";
}

// The input is ignored: the output depends only on the stored position and selector.
void chirpyModDemod::modulate(const buff<complexFloat>&, const buff<complexFloat>& out) {
  transmitted_ = true;
  for (uint64_t i = 0; i < out.count; ++i) {
    const auto at = static_cast<std::size_t>(txPosition_);
    out[i] = txSelector_ == 0 ? rotatedChirp_[at] : upChirp_[at];
    if (++txPosition_ == static_cast<int64_t>(chirpLength)) {
      txSelector_ = txSelector_ == 1 ? 0 : 1;
      txPosition_ = 0;
    }
  }
}

buff<float> chirpyModDemod::demodulate(const buff<complexFloat>& block) {
  buff<float> audio(block.count);
  for (uint64_t i = 0; i < block.count; ++i) audio[i] = block[i].real();
  // The copies below fill filter inputs of exactly blockLength samples, so another size returns
  // its audio alone and leaves the slot where it was.
  if (block.count != fftFilter::blockLength) {
    if (!oddBlockLogged_) spdlog::warn("chirpyModDemod: a receive block of {} samples skips the matched filters", block.count);
    oddBlockLogged_ = true;
    return audio;
  }
  std::copy(block.data, block.data + block.count, filterUp_.inputBlock.data);
  filterUp_.process();
  std::copy(block.data, block.data + block.count, filterRotated_.inputBlock.data);
  filterRotated_.process();
  for (std::size_t i = 0; i < fftFilter::blockLength; i += 16) {
    const float a = std::abs(filterUp_.outputBlock[i]);
    const float b = std::abs(filterRotated_.outputBlock[i]);
    if (transmitted_ && periodsSinceTransmit_ >= traceStartPeriods && traceRows_ < traceRowCount) trace(a, b);
    // A tie counts as 0.
    const int32_t bit = a > b ? 1 : 0;
    slotRecord& r = slots_[static_cast<std::size_t>(slot_)];
    for (auto& d : r.decoders) d.addBit(bit);
    r.difference = std::fabs(a - b);
    // Each new value weighs half: from 0, a steady input of 1 gives 0.5, then 0.75.
    r.averageA = 0.5 * a + 0.5 * r.averageA;
    r.averageB = 0.5 * r.averageB + 0.5 * b;
    if (++slot_ == slotCount) {
      slot_ = 0;
      // Counts full rounds of the slots, and only once modulate has run.
      if (transmitted_) ++periodsSinceTransmit_;
    }
  }
  return audio;
}

void chirpyModDemod::trace(float a, float b) {
  if (traceFailed_) return;
  if (traceRows_ == 0) {
    traceFile_.reset(platform::openFile(tracePath(), "w"));
    if (!traceFile_) {
      spdlog::error("chirpyModDemod: the trace {} cannot be written", tracePath());
      // Stops a failed open from being retried at every later decision.
      traceFailed_ = true;
      return;
    }
  }
  // %g writes what a stream's default format writes.
  std::fprintf(traceFile_.get(), "%g, %g, %g\n", a, b, a - b);
  // Closing at the last row completes the file; the caller's row limit prevents a reopening.
  if (++traceRows_ == traceRowCount) traceFile_.reset();
}

}  // namespace vc
