#include "modes/jt/JTModDemod.h"

#include <algorithm>
#include <chrono>
#include <cmath>
#include <ctime>
#include <thread>

#include <spdlog/spdlog.h>

#include "chain/vtrx.h"
#include "modes/jt/gaussianStep.h"
#include "modes/jt/slotFiles.h"
#include "runtime/refuseUnless.h"
#include "runtime/runLogged.h"
#include "runtime/unfusedProducts.h"

namespace vc {

namespace {

constexpr int64_t hourMs = 3600000;
// A message for a slot further ahead than this is taken for one whose slot has just gone by.
constexpr int64_t furthestAheadMs = 1800000;
constexpr double twoPi = 2.0 * M_PI;
constexpr float amplitude = 0.98f;
// Saves still being written when a period ends. A healthy disk writes a period's file in a small
// part of a period, so one at a time is the rule; three let a slow disk or a busy network share
// fall two periods behind. Beyond that the folder is taken for one that stopped answering, whose
// writes may never return: each further period is dropped rather than holding one more thread
// and one more slot buffer.
constexpr std::size_t maxRunningSaves = 3;
// How long releasing the mode waits for its saves. Ample for a working disk to write the period
// files the modes use (a few megabytes), so a front end that releases the mode and ends the
// process still gets its last recording; short enough that a save which never returns cannot
// hold the front end. What is still running then goes on alone: it owns all it touches.
constexpr auto releaseWait = std::chrono::seconds(2);

int64_t nowMs(const platform::utcClock& clock) { return std::max<int64_t>(0, clock.now100ns() / 10000); }

std::string utcName(int64_t ms, const char* pattern) {
  const std::tm parts = platform::utcCalendar(ms / 1000);
  char text[64];
  const std::size_t n = std::strftime(text, sizeof text, pattern, &parts);
  return std::string(text, n);
}

// T[x] between the entries around x.
double tableAt(const gaussianTable& t, double x) {
  const auto i = std::clamp(static_cast<int>(x), 0, 1023);
  const double f = x - i;
  return t[static_cast<std::size_t>(i)] + f * (t[static_cast<std::size_t>(i) + 1] - t[static_cast<std::size_t>(i)]);
}

using unfused::rotated;

}  // namespace

JTModDemod::JTModDemod(std::shared_ptr<syncTask> executor, std::shared_ptr<platform::utcClock> clock)
    : modDemod(std::move(executor)), clock_(clock ? std::move(clock) : platform::systemUtcClock()) {
  txFiltered = false;
  Enabled.onChange = [this] {
    if (Enabled.get()) return;
    // The recorder sees the change on the channel's executor and abandons its period there.
    if (auto channel = ownerVtrx(); channel && channel->ptt.get()) queueOwnerPtt(false);
  };
  // Both divide: the recorder by the decimation, the transmitter by the tone length.
  auto positive = [](int32_t v) { return v >= 1; };
  refuseUnless(Decimation, "JTModDemod", "Decimation", positive);
  refuseUnless(samplesPerSymbol, "JTModDemod", "samplesPerSymbol", positive);
}

JTModDemod::~JTModDemod() {
  const auto until = std::chrono::steady_clock::now() + releaseWait;
  for (auto& s : saves_) s.done.wait_until(until);
}

void JTModDemod::queueMsg(buff<float> tones, int32_t messageTag, int32_t startTime) {
  if (!tones.data || tones.count == 0) {
    spdlog::error("JTModDemod.queueMsg: no tones; the message is refused");
    return;
  }
  const double base = txFreq.get();
  const double spacing = toneSpacing.get();
  for (uint64_t i = 0; i < tones.count; ++i) {
    const double hz = base + static_cast<double>(tones[i]) * spacing;
    if (!std::isfinite(tones[i]) || !(hz >= 0.0 && hz <= 24000.0)) {
      spdlog::error("JTModDemod.queueMsg: tone {} ({}) is outside 0..24000 Hz; the message is refused", i, tones[i]);
      return;
    }
  }
  const int64_t p = period.get();
  if (p < 500 || startTime < 0 || startTime >= hourMs) {
    spdlog::error("JTModDemod.queueMsg: start {} ms in period {} ms names no slot; the message is refused", startTime, p);
    return;
  }
  const int64_t now = nowMs(*clock_);
  int64_t slot = now - now % hourMs + startTime / p * p;
  if (slot + p <= now) slot += hourMs;
  if (slot - now > furthestAheadMs) {
    spdlog::warn("JTModDemod.queueMsg: the slot at {} ms of the hour has passed; the message is refused", startTime);
    return;
  }
  std::lock_guard<std::mutex> l(pendingLock_);
  pending_ = {std::move(tones), messageTag, slot};
}

buff<float> JTModDemod::demodulate(const buff<complexFloat>& block) {
  buff<float> audio(block.count);
  for (uint64_t i = 0; i < block.count; ++i) audio[i] = block[i].real();

  const bool enabled = Enabled.get();
  if (!enabled && enabledSeen_) abandon();
  enabledSeen_ = enabled;
  if (enabled) {
    if (!recording_) startPeriod(nowMs(*clock_));
    if (recording_) {
      record(block);
      if (slot_.size() >= slotEnd_) endPeriod();
    }
    startPendingMessage();
  }
  collectSaves();
  return audio;
}

void JTModDemod::startPeriod(int64_t now) {
  const int32_t p = period.get();
  if (p < 500) return;
  const int64_t ofHour = now % hourMs;
  const int64_t h = ofHour / 500;
  const int64_t step = p / 500;
  if (h % step != 0) return;
  const int64_t start = now - ofHour + static_cast<int64_t>(p) * (h / step);
  // A recording shorter than the first half-second of its period would otherwise start again.
  if (start == lastSlotMs_) return;

  const int32_t d = std::max(1, Decimation.get());
  const bool complex = SaveMode.get() == 1;
  const int64_t fill = std::min<int64_t>(p, hourMs) * 48 / d * (complex ? 2 : 1);
  const int64_t length = std::min<int64_t>(samplesPerBlock.get(), fill);
  if (length < 1) return;

  lastSlotMs_ = slotStartMs_ = start;
  slotPeriod_ = p;
  slotDecimation_ = d;
  slotComplex_ = complex;
  slotLength_ = static_cast<std::size_t>(length);
  slotEnd_ = slotLength_ - static_cast<std::size_t>(std::clamp<int64_t>(endPadding.get(), 0, length));
  recording_ = true;
  peak_ = 0.0f;
  magnitudeSum_ = 0.0;
  keptCount_ = 0.0;
  slot_.clear();
  // Grown as samples come, so a large setting costs memory only as the period fills it.
  slot_.reserve(std::min<std::size_t>(slotLength_, 400000));
  const char* pattern = complex ? "%y%m%d_%H%M.c2" : p >= 60000 ? "%y%m%d_%H%M.wav" : "%y%m%d_%H%M%S.wav";
  fileName_ = saveDirectory.snapshot() + utcName(now, pattern);
}

void JTModDemod::record(const buff<complexFloat>& block) {
  const std::size_t d = static_cast<std::size_t>(slotDecimation_);
  const std::size_t room = slotEnd_ - std::min(slotEnd_, slot_.size());
  // Samples that are not numbers are kept as silence, so no file carries what they would make.
  auto clean = [](float x) { return std::isfinite(x) ? x : 0.0f; };
  if (!slotComplex_) {
    const std::size_t k = std::min<std::size_t>(block.count / d, room);
    for (std::size_t j = 0; j < k; ++j) {
      const float re = clean(block[j * d].real());
      peak_ = std::max(peak_, std::fabs(re));
      magnitudeSum_ += std::fabs(re);
      slot_.push_back(re);
    }
    keptCount_ += static_cast<double>(k);
    return;
  }
  const std::size_t k = std::min<std::size_t>(block.count / d, room / 2);
  const double step = static_cast<double>(d) * 1500.0 / 48000.0 * twoPi;
  for (std::size_t j = 0; j < k; ++j) {
    mixerPhase_ -= step;
    const float c = static_cast<float>(std::cos(mixerPhase_));
    const float s = static_cast<float>(std::sin(mixerPhase_));
    const float re = clean(block[j * d].real());
    const float im = clean(block[j * d].imag());
    slot_.push_back(re * c - im * s);
    slot_.push_back(-(re * s + im * c));
    peak_ = std::max(peak_, std::fabs(re));
    magnitudeSum_ += std::fabs(re);
  }
  keptCount_ += static_cast<double>(k);
  mixerPhase_ -= std::floor(mixerPhase_ / twoPi) * twoPi;
}

void JTModDemod::endPeriod() {
  recording_ = false;
  slot_.resize(slotLength_, 0.0f);
  const double mean = keptCount_ > 0 ? magnitudeSum_ / keptCount_ : 0.0;
  const auto channel = ownerVtrx();
  const double dialMHz = channel ? static_cast<double>(channel->vfo.get()) / 1e6 : 0.0;
  const int32_t rate = 48000 / slotDecimation_;
  std::vector<float> samples = std::move(slot_);
  slot_ = {};
  const auto running = static_cast<std::size_t>(std::count_if(saves_.begin(), saves_.end(), [](const pendingSave& s) {
    return s.done.wait_for(std::chrono::seconds(0)) != std::future_status::ready;
  }));
  if (running >= maxRunningSaves) {
    spdlog::error("JTModDemod: {} saves are still being written; the recording {} is dropped", running, fileName_);
    return;
  }
  // The file is written on a thread of its own, since a period's file takes far longer than a
  // block, and one that nothing waits for: a save whose folder stopped answering may outlive the
  // mode, so it holds its samples, its name and its result, and nothing of the mode.
  std::promise<bool> result;
  std::future<bool> done = result.get_future();
  bool started = false;
  runLogged({"JTModDemod: a save could not start ({}); the recording {} is dropped",
             "JTModDemod: a save could not start; the recording {} is dropped", nullptr},
            fileName_.c_str(), [&] {
              std::thread([result = std::move(result), samples = std::move(samples), name = fileName_, peak = peak_,
                           mean, complex = slotComplex_, dialMHz, rate]() mutable {
                bool ok = false;
                runLogged({"JTModDemod save {} {}", "JTModDemod save {}", nullptr}, name.c_str(),
                          [&] { ok = saveSlot(name, samples, peak, mean, complex, dialMHz, rate); });
                result.set_value(ok);
              }).detach();
              started = true;
            });
  if (started) saves_.push_back({std::move(done), fileName_, currentProtocol_});
}

void JTModDemod::abandon() {
  recording_ = false;
  slot_ = {};
  message_ = {};
}

void JTModDemod::startPendingMessage() {
  std::lock_guard<std::mutex> l(pendingLock_);
  if (pending_.tones.count == 0 || pending_.slotStartMs > slotStartMs_) return;
  const int64_t kept = static_cast<int64_t>(slot_.size()) / (slotComplex_ ? 2 : 1);
  const int64_t elapsed = recording_ ? kept * slotDecimation_ : INT64_MAX;
  const bool inTime = pending_.slotStartMs == slotStartMs_ && elapsed < static_cast<int64_t>(slotPeriod_ / 2000) * 48000;
  if (!inTime) {
    spdlog::info("JTModDemod: the message for the slot at {} ms of the hour was not sent in time and is dropped",
                 pending_.slotStartMs % hourMs);
    pending_ = {};
    return;
  }
  const auto channel = ownerVtrx();
  if (!channel || channel->ptt.get()) return;
  const int64_t sps = std::max(1, samplesPerSymbol.get());
  toneSamples_ = static_cast<int32_t>(sps);
  symbolCountdown_ = 0;
  symbolIndex_ = static_cast<int32_t>(elapsed / sps - StartDelaySamples.get() / sps - 1);
  sampleCounter_ = 0;
  message_ = std::move(pending_.tones);
  currentProtocol_ = pending_.messageTag;
  pending_ = {};
  channel->ptt.set(true, true);
}

// Each save as it finishes, so one that hangs holds back no other's report.
void JTModDemod::collectSaves() {
  for (auto s = saves_.begin(); s != saves_.end();) {
    if (s->done.wait_for(std::chrono::seconds(0)) != std::future_status::ready) {
      ++s;
      continue;
    }
    if (s->done.get())
      newFile.send(s->name + std::to_string(s->tag));
    else
      spdlog::error("JTModDemod: the recording {} could not be written", s->name);
    s = saves_.erase(s);
  }
}

void JTModDemod::beginTone(double& previous, double& current, double& next) {
  const int64_t n = static_cast<int64_t>(message_.count);
  const double spacing = toneSpacing.get();
  const double base = txFreq.get();
  auto f = [&](int64_t j) { return static_cast<double>(message_[static_cast<uint64_t>(j)]) * spacing + base; };
  current = f(std::clamp<int64_t>(symbolIndex_, 0, n - 1));
  previous = f(std::clamp<int64_t>(symbolIndex_ - 1, 0, n - 1));
  next = f(std::clamp<int64_t>(symbolIndex_ + 1, 0, n - 1));
}

double JTModDemod::smoothedFrequency(int32_t c) const {
  const gaussianTable& t = gaussianStep(FreqDevTable.get());
  const double n = toneSamples_;
  const int32_t half = toneSamples_ / 2;
  const int32_t v = toneSamples_ - c;
  if (v < half)
    return tableAt(t, (half - 1 - v) * 1024.0 / n) * previousHz_ + tableAt(t, (v + half) * 1024.0 / n) * currentHz_;
  return tableAt(t, (v - half) * 1024.0 / n) * nextHz_ + tableAt(t, (half - 1 + c) * 1024.0 / n) * currentHz_;
}

void JTModDemod::modulate(const buff<complexFloat>&, const buff<complexFloat>& out) {
  if (!Enabled.get()) {
    message_ = {};
    out.fill(complexFloat(0.0f, 0.0f));
    return;
  }
  phasor_ /= std::abs(phasor_);
  const bool smooth = FreqDevTable.get() > 0;
  const int32_t taper = std::max(0, TaperSamples.get());
  const auto length = static_cast<int64_t>(message_.count);
  uint64_t at = 0;
  while (at < out.count) {
    if (symbolCountdown_ == 0) {
      if (symbolIndex_ < length) ++symbolIndex_;
      if (symbolIndex_ >= length) {
        for (; at < out.count; ++at) out[at] = complexFloat(0.0f, 0.0f);
        if (message_.count != 0) {
          message_ = {};
          if (auto channel = ownerVtrx()) channel->ptt.set(false, true);
        }
        return;
      }
      symbolCountdown_ = toneSamples_;
      beginTone(previousHz_, currentHz_, nextHz_);
      toneStep_ = std::polar(1.0, currentHz_ * twoPi / 48000.0);
    }
    const uint64_t run = std::min<uint64_t>(static_cast<uint64_t>(symbolCountdown_), out.count - at);
    const bool silent = symbolIndex_ < 0;
    const bool lastTone = symbolIndex_ == length - 1;
    for (uint64_t j = 0; j < run; ++j, ++at) {
      const int32_t c = symbolCountdown_ - static_cast<int32_t>(j);
      double a = amplitude;
      if (smooth) {
        toneStep_ = std::polar(1.0, smoothedFrequency(c) * twoPi / 48000.0);
        if (lastTone && c < taper)
          a = amplitude * (0.5 + 0.5 * std::cos(static_cast<double>(taper - c) / taper * M_PI));
        else if (!lastTone && sampleCounter_ < taper)
          a = amplitude * (0.5 + 0.5 * std::cos(static_cast<double>(taper - sampleCounter_) / taper * M_PI));
      }
      phasor_ = rotated(phasor_, toneStep_);
      const std::complex<double> s = silent ? std::complex<double>() : a * phasor_;
      out[at] = complexFloat(static_cast<float>(s.real()), static_cast<float>(s.imag()));
      if (sampleCounter_ < INT32_MAX) ++sampleCounter_;
    }
    symbolCountdown_ -= static_cast<int32_t>(run);
  }
}

}  // namespace vc
