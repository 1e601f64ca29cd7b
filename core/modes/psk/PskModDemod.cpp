#include "modes/psk/PskModDemod.h"

#include <algorithm>
#include <cmath>

#include <spdlog/spdlog.h>

#include "chain/clientModDemod.h"
#include "chain/fft.h"
#include "chain/vtrx.h"
#include "modes/psk/pskModes.h"
#include "modes/psk/pskTables.h"

namespace vc {

namespace {

constexpr double pi = 3.14159265358979323846;
constexpr int32_t blockLength = 512;
constexpr int32_t decimation = 6;
constexpr int32_t holdDecoding = 200;
constexpr int32_t holdPlaced = 100;
constexpr float binHz = 8000.0f / 512.0f;
// Long digital silence must never give 0/0.
constexpr double peakFloor = 1e-20;
constexpr double outputLevel = 0.707;

const char* modeName(int32_t code) {
  for (const auto& m : pskModes)
    if (m.code == code) return m.label;
  return nullptr;
}

// The fixed detectors stand in the order of the modes; any other code falls to detector 0.
int32_t fixedDetectorFor(int32_t code) {
  for (std::size_t i = 0; i < pskModes.size(); ++i)
    if (pskModes[i].code == code) return PskModDemod::firstFixed + static_cast<int32_t>(i);
  return 0;
}

// The mode whose bank this thread is running now: set inside demodulate and while a change is
// applied. A change handler that finds its own mode here is the engine's change, made inside
// that work, and acts at once; any other is a front-end set on the mode's own executor.
thread_local const PskModDemod* runningBank = nullptr;

class bankScope {
 public:
  explicit bankScope(const PskModDemod* mode) : previous_(runningBank) { runningBank = mode; }
  bankScope(const bankScope&) = delete;
  bankScope& operator=(const bankScope&) = delete;
  ~bankScope() { runningBank = previous_; }

 private:
  const PskModDemod* previous_;
};

bool usableFrequency(int32_t hz) { return hz >= 0 && hz <= 4000; }

}  // namespace

PskModDemod::PskModDemod(std::shared_ptr<syncTask> executor) : modDemod(std::move(executor)) {
  txTailSamples = tailSamples;
  for (int i = 0; i < blockLength; ++i) {
    const double x = (i + 0.5) / blockLength;
    scanWindow_[static_cast<std::size_t>(i)] = static_cast<float>(
        0.35875 - 0.48829 * std::cos(2 * pi * x) + 0.14128 * std::cos(4 * pi * x) - 0.01168 * std::cos(6 * pi * x));
  }
  for (const auto& m : pskModes) Modes.add(makeValueLabelItem(this->executor(), m.code, m.label));
  rxFreq.set(1500, true);
  modulator_.setSource(&PskModDemod::nextTxCharThunk, this);
  modulator_.setCarrier(1500.0);
  modulator_.init(outputLevel);
  for (int32_t code : pskScanModes)
    for (int32_t hz = 100; hz <= 3000; hz += 100) addDetector(code, hz);
  for (const auto& m : pskModes) addDetector(m.code, 1500);
  rxFreq.onChange = [this] { route(rxFreqChange); };
  mode.onChange = [this] { route(modeChange); };
  primaryDetector.onChange = [this] { route(primaryChange); };
}

void PskModDemod::addDetector(int32_t detectorMode, int32_t hz) {
  auto d = makePskDetector(executor());
  d->owner_ = this;
  dets.add(d);
  d->core_.setMode(detectorMode);
  d->core_.buildDecodeTable(varicodeTable());
  if (const char* name = modeName(detectorMode)) d->Mode.set(name, true);
  d->core_.setFrequency(hz);
  d->core_.reset();
  d->activity.set(0, true);
  d->freq.set(hz, true);
  d->holdCount_ = 0;
}

PskDetector* PskModDemod::ownDetector(const std::vector<std::shared_ptr<PskDetector>>& list, int64_t i) const {
  if (i < 0 || i >= static_cast<int64_t>(list.size())) return nullptr;
  PskDetector* d = list[static_cast<std::size_t>(i)].get();
  return d && d->owner_ == this ? d : nullptr;
}

void PskModDemod::QueueText(std::string text, int32_t n) { logTextLeftOut("PskModDemod", ring_.queueText(text, n)); }

// ---- Receive ----

buff<float> PskModDemod::demodulate(const buff<complexFloat>& block) {
  buff<float> audio = realParts(block);
  if (auto channel = ownerVtrx(); channel && channel->isTransmitting()) return audio;
  const bankScope running(this);
  const auto count = static_cast<int32_t>(block.count);
  int32_t i = decimationPhase_;
  for (; i < count; i += decimation) {
    float x = block[static_cast<std::size_t>(i)].real();
    // A sample that is not a number would hold every detector's filters, or the peak, for good.
    if (!std::isfinite(x)) x = 0.0f;
    peakLevel_ = std::max(peakLevel_ * 0.999, peakFloor);
    if (std::fabs(x) > peakLevel_) peakLevel_ = std::fabs(x);
    decodeBlock_[static_cast<std::size_t>(decodeFill_++)] = static_cast<float>(x * 30000.0 / peakLevel_);
    if (decodeFill_ == blockLength) {
      const auto list = dets.snapshot();
      scanSpectrum(list);
      decodeBlock(list);
      blockCount_ = blockCount_ == 10 ? 0 : blockCount_ + 1;
      decodeFill_ = 0;
    }
  }
  decimationPhase_ = i - count;
  return audio;
}

void PskModDemod::decodeBlock(const std::vector<std::shared_ptr<PskDetector>>& list) {
  for (int64_t i = 0; i < static_cast<int64_t>(list.size()); ++i) {
    PskDetector* d = ownDetector(list, i);
    if (!d) continue;
    char chars[CPSKDet::maxChars];
    const int n = d->core_.process(decodeBlock_.data(), blockLength, chars);
    if (n > 0) {
      std::string text(chars, static_cast<std::size_t>(n));
      d->holdCount_ = holdDecoding;
      if (i == primary_) newChars.send(text);
      d->newChars.send(std::move(text));
    } else if (d->holdCount_ > 0) {
      --d->holdCount_;
    }
    if (i == primary_) {
      d->holdCount_ = holdDecoding;
      const int32_t hz = d->core_.frequency();
      // Only a move of the primary's own is put into rxFreq: a front-end set that is still on its
      // way to this executor holds the property meanwhile.
      if (hz != followedHz_ || rxFreqRefused_) {
        rxFreqRefused_ = false;
        rxFreq.set(hz, true);
      }
      txFreq.set(hz, true);
    }
    if (blockCount_ == 0) d->freq.set(d->core_.frequency(), true);
  }
}

void PskModDemod::scanSpectrum(const std::vector<std::shared_ptr<PskDetector>>& list) {
  std::array<float, blockLength> windowed{};
  for (int i = 0; i < blockLength; ++i)
    windowed[static_cast<std::size_t>(i)] = decodeBlock_[static_cast<std::size_t>(i)] * scanWindow_[static_cast<std::size_t>(i)];
  std::array<complexFloat, blockLength / 2> spectrum{};
  fftPlanCache::thisThread().real(blockLength / 2)->forward(windowed.data(), spectrum.data());
  auto logPower = [](double re, double im) { return static_cast<float>(std::log10(re * re + im * im + 1e-38)); };
  scanSum_[0] += logPower(spectrum[0].real(), 0.0);
  scanSum_[blockLength / 2] += logPower(spectrum[0].imag(), 0.0);
  for (int k = 1; k < blockLength / 2; ++k)
    scanSum_[static_cast<std::size_t>(k)] += logPower(spectrum[static_cast<std::size_t>(k)].real(),
                                                      spectrum[static_cast<std::size_t>(k)].imag());
  if (++scanCount_ < 3) return;
  scanCount_ = 0;

  auto s = [this](int k) {
    float sum = 0.0f;
    for (int j = k - 2; j <= k + 2; ++j) sum += scanSum_[static_cast<std::size_t>(j)];
    return sum;
  };
  std::vector<peak> peaks;
  for (int k = 3; k <= 252; ++k) {
    const float left = s(k - 1), centre = s(k), right = s(k + 1);
    if (!(left < centre && centre > right)) continue;
    const double offset = binHz * (right - left) / (2.0 * (2.0 * centre - left - right));
    peaks.push_back({static_cast<int32_t>(k * binHz + binHz / 2 + offset), centre});
  }
  scanSum_.fill(0.0f);
  std::stable_sort(peaks.begin(), peaks.end(), [](const peak& a, const peak& b) { return a.level > b.level; });
  assignDetectors(list, peaks, 0);
  assignDetectors(list, peaks, 30);
}

void PskModDemod::assignDetectors(const std::vector<std::shared_ptr<PskDetector>>& list,
                                  const std::vector<peak>& peaks, int32_t first) {
  int assigned = 0;
  for (const peak& p : peaks) {
    int32_t h = 200;
    PskDetector* candidate = nullptr;
    bool covered = false;
    for (int32_t k = first; k < first + 30; ++k) {
      PskDetector* d = ownDetector(list, k);
      if (!d) continue;
      if (std::abs(d->core_.frequency() - p.freq) < 20 && d->holdCount_ > 0) {
        d->holdCount_ = std::max(d->holdCount_, holdPlaced);
        covered = true;
        break;
      }
      if (d->activity.get() < h) {
        h = d->holdCount_;
        candidate = d;
      }
    }
    // A covered peak moves on to the next: the strongest signal sitting on the group's first
    // detector would otherwise stop every later assignment in the group.
    if (covered) continue;
    if (h > 50 || !candidate) return;
    candidate->core_.setFrequency(p.freq);
    candidate->core_.reset();
    candidate->reset.send(0);
    candidate->holdCount_ = holdPlaced;
    if (++assigned == 4) return;
  }
}

// ---- Changes ----

const std::array<PskModDemod::change, PskModDemod::changeKinds> PskModDemod::changes = {{
    {"PskModDemod.rxFreq", &PskModDemod::rxFreq, &PskModDemod::followRxFreq, &PskModDemod::followedHz_},
    {"PskModDemod.mode", &PskModDemod::mode, &PskModDemod::takeMode, &PskModDemod::appliedMode_},
    {"PskModDemod.primaryDetector", &PskModDemod::primaryDetector, &PskModDemod::takePrimary,
     &PskModDemod::primary_},
}};

// The bank and the modulator are run by the executor of the channel that holds the mode, so a
// front-end set, which runs on the mode's own executor, is handed there with its value, in the
// order the sets were made (as MultiPskModDemod hands over its dial). Each keeps the value it
// was set with: the channel's own follow of its primary may have changed the property meanwhile.
void PskModDemod::route(changeKind kind) {
  const int32_t value = (this->*changes[kind].property).get();
  if (runningBank == this) {
    (this->*changes[kind].apply)(value);
    return;
  }
  const uint64_t order = ++setCount_;
  setOrder_[kind].store(order);
  handOn(kind, value, order);
}

void PskModDemod::handOn(changeKind kind, int32_t value, uint64_t order) {
  // Without a channel the value waits in the property for the next channel's init.
  auto channel = ownerVtrx();
  if (!channel) return;
  auto self = std::static_pointer_cast<PskModDemod>(shared_from_this());
  const uint64_t taken = takenCount_.load();
  channel->queueSeqItem(changes[kind].task, [self, channel, kind, value, order, taken] {
    PskModDemod& m = *self;
    const bool latest = m.setOrder_[kind].load() == order;
    if (m.ownerVtrx() != channel) {
      // The channel let the mode go before the change came: the change goes on to the mode's
      // next holder, unless the front end has set the property again since.
      if (latest) m.handOn(kind, value, order);
      return;
    }
    // A channel took the mode since the change was handed on, and its init applied the
    // properties as they were then: a change the front end has made again since is done.
    if (m.takenCount_.load() != taken && !latest) return;
    const bankScope running(&m);
    (m.*changes[kind].apply)(value);
  });
}

// A channel takes the mode: what the front end set while no channel held it, or what was still on
// its way to the last one, is applied here, in the order it was set.
void PskModDemod::init() {
  const bankScope running(this);
  ++takenCount_;
  std::array<changeKind, changeKinds> order = {rxFreqChange, modeChange, primaryChange};
  std::sort(order.begin(), order.end(), [this](changeKind a, changeKind b) {
    return setOrder_[a].load() < setOrder_[b].load();
  });
  // Read before any is applied: applying one may write another.
  std::array<int32_t, changeKinds> values{};
  for (changeKind kind : order) values[kind] = (this->*changes[kind].property).get();
  for (changeKind kind : order)
    if (values[kind] != this->*changes[kind].applied) (this->*changes[kind].apply)(values[kind]);
}

// Each change finds the property as the front end set it, unless the bank itself wrote it since
// (the primary followed its signal, or a mode change took another primary): then the value the
// bank now holds is the one it wrote last, and the front end's value is put back. A later set of
// the front end's own is not undone; it comes here next.
void PskModDemod::followRxFreq(int32_t hz) {
  if (!usableFrequency(hz)) {
    spdlog::error("PskModDemod rxFreq {} refused", hz);
    rxFreqRefused_ = true;
    return;
  }
  const bool overwritten = rxFreq.get() == followedHz_ && hz != followedHz_;
  const auto list = dets.snapshot();
  if (PskDetector* d = ownDetector(list, primary_)) d->core_.setFrequency(hz);
  for (int32_t i = firstFixed; i < bankSize; ++i)
    if (PskDetector* d = ownDetector(list, i)) d->core_.setFrequency(hz);
  modulator_.setCarrier(hz);
  followedHz_ = hz;
  txFreq.set(hz, true);
  if (overwritten) rxFreq.set(hz, true);
}

void PskModDemod::takeMode(int32_t value) {
  const bool overwritten = mode.get() == appliedMode_ && value != appliedMode_;
  appliedMode_ = value;
  const auto list = dets.snapshot();
  PskDetector* primary = ownDetector(list, primary_);
  if (!primary || primary->core_.mode() != value) {
    const int32_t index = fixedDetectorFor(value);
    if (PskDetector* d = ownDetector(list, index)) {
      d->core_.setFrequency(followedHz_);
      d->core_.reset();
      d->reset.send(0);
      d->holdCount_ = holdDecoding;
      primary_ = index;
      primaryDetector.set(index, true);
    } else {
      spdlog::error("PskModDemod mode {}: detector {} is not in the bank", value, index);
    }
  }
  modulator_.setMode(value);
  if (overwritten) mode.set(value, true);
}

void PskModDemod::takePrimary(int32_t index) {
  const bool overwritten = primaryDetector.get() == primary_ && index != primary_;
  const auto list = dets.snapshot();
  PskDetector* d = ownDetector(list, index);
  if (!d) {
    spdlog::error("PskModDemod primaryDetector {} is not a detector of the bank; ignored", index);
    return;
  }
  primary_ = index;
  if (overwritten) primaryDetector.set(index, true);
  // The bank takes the primary's mode. When it has that mode already (the primary came with a
  // mode change) the property is only marked: a mode the front end set since is on its way here.
  if (d->core_.mode() != appliedMode_)
    mode.set(d->core_.mode(), true);
  else
    mode.markHasValue();
}

// ---- Transmit ----

void PskModDemod::setPtt(bool on) {
  if (!on) return;
  startDelay_ = startSamples;
  wideCharLogged_ = false;
}

void PskModDemod::modulate(const buff<complexFloat>&, const buff<complexFloat>& out) {
  modulator_.generate(out.data, out.count);
  startDelay_ = std::max<int64_t>(0, startDelay_ - static_cast<int64_t>(out.count));
}

int PskModDemod::nextTxCharThunk(void* self) { return static_cast<PskModDemod*>(self)->nextTxChar(); }

int PskModDemod::nextTxChar() {
  if (startDelay_ > 0) return CPSKMod::idleCode;
  if (txTailActive) return CPSKMod::closingCode;
  const auto taken = ring_.takeNextChar(sentChars);
  if (!taken) return CPSKMod::idleCode;
  const unsigned char c = *taken;
  if (c == '~') {
    if (auto channel = ownerVtrx()) channel->ptt.set(false, true);
    return CPSKMod::closingCode;
  }
  if (c >= 0x80) {
    if (!wideCharLogged_) spdlog::warn("PskModDemod: characters above 127 are not sent");
    wideCharLogged_ = true;
    return CPSKMod::idleCode;
  }
  return c;
}

}  // namespace vc
