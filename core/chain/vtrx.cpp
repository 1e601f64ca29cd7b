/*
 * Runs the control side of a channel: property changes and method calls switch the sound devices,
 * redesign the filters and pass requests to the radio. Requests travel as queued tasks; each keeps
 * the channel alive and looks the radio up again when it runs, so nothing happens once the radio
 * is gone. create() makes the AGCs and the first filters and installs the handlers last, so its
 * own sets trigger none of them. Keying sets up the ramp and tail counts for the transmit path.
 */
#include "chain/vtrx.h"

#include <cmath>
#include <limits>
#include <utility>

#include <spdlog/spdlog.h>

#include "chain/Radio.h"
#include "chain/fft.h"
#include "chain/filterDesign.h"
#include "runtime/refuseUnless.h"

namespace vc {

namespace {

// A filter made by the constructor is empty until taps are installed the first time.
void installTaps(fftFilter& filter, const buff<complexFloat>& taps) {
  if (filter.partitionCount == 0)
    filter = fftFilter(taps);
  else
    filter.setTaps(taps);
}

}  // namespace

vtrx::vtrx(std::shared_ptr<syncTask> executor, AudioProvider* audio)
    : asyncObject(std::move(executor)),
      outputStream(audio),
      microphone(audio),
      specInput(spectrumLength, complexFloat(0.0f, 0.0f)),
      specScratch(fftArray(spectrumLength)),
      specWindow(blackmanHarrisWindow(spectrumLength)),
      wideWindow(blackmanHarrisWindow(spectrumLength)),
      specAverage(spectrumLength, 0.0f),
      audio_(audio) {
  microphone.setDevice(0);
}

// Members go in reverse order: the microphone detaches and the output stream closes here.
vtrx::~vtrx() = default;

AudioProvider& vtrx::audio() { return audio_ ? *audio_ : AudioProvider::instance(); }

template <class F>
void vtrx::queueToRadio(const char* name, F&& task) {
  if (auto r = radio.lock()) r->queueSeqItem(name, std::forward<F>(task));
}

void vtrx::create() {
  rxagc.set(std::make_shared<agc>(executor()), true);
  txagc.set(std::make_shared<agc>(executor()), true);
  // Receive audio is silent while transmitting unless the front end raises it.
  txagc.get()->Volume.set(0.0f, true);
  denoiseAgc = std::make_shared<agc>(executor());
  installTaps(rxFilter, designBandPass(-3000.0f, 3000.0f, 48000, filterTaps, filterTaps));
  installTaps(txFilter, designBandPass(static_cast<float>(txFilterLow), static_cast<float>(txFilterHigh), 48000,
                                       filterTaps, filterTaps));
  // No handler is installed yet, so no stream opens here.
  audioOutput.set(audio().defaultOutputDevice(), true);
  audioInput.set(audio().defaultInput(), true);
  updateSpecFreq();
  installHandlers();
}

void vtrx::installHandlers() {
  ptt.onChange = [this] { setPtt(); };
  vfo.onChange = [this] {
    setRxFrequency(vfo.get());
    updateSpecFreq();
    if (mode) mode->setFrequency(vfo.get());
  };
  specOffset.onChange = [this] { updateSpecFreq(); };
  audioOutput.onChange = [this] { reopenOutput(); };
  audioInput.onChange = [this] { attachMicrophone(); };
  muted.onChange = [this] {
    reopenOutput();
    attachMicrophone();
  };
  specLastFreq = specFreq.get();
  ADCs.onChange = [this] { setRxFrequency(vfo.get()); };
  DelayAudio.onChange = [this] { delayAudioChanged(); };
  // Samples collected under the old zoom do not belong in a spectrum at the new one, so collection
  // starts over.
  specZoom.onChange = [this] { specFill = 0; };
  installRefusals();
}

void vtrx::installRefusals() {
  auto finite = [](double v) { return std::isfinite(v); };
  auto finiteNotNegative = [](double v) { return std::isfinite(v) && v >= 0.0; };
  refuseUnless(ADC1Gain, "vtrx", "ADC1Gain", finite);
  refuseUnless(ADC1Phase, "vtrx", "ADC1Phase", finite);
  refuseUnless(VoxThreshold, "vtrx", "VoxThreshold", finiteNotNegative);
  refuseUnless(VoxHold, "vtrx", "VoxHold", finiteNotNegative);
  // The transmitting radio takes the drive as an index into its 256-entry table.
  refuseUnless(drive, "vtrx", "drive", [](int32_t v) { return v >= 0 && v <= 255; });
}

namespace {

// vfo and specOffset are any 64-bit values the front end sets; their sum saturates instead of
// overflowing.
int64_t saturatedSum(int64_t a, int64_t b) noexcept {
  int64_t sum = 0;
  if (!__builtin_add_overflow(a, b, &sum)) return sum;
  // Two terms can only overflow when their signs agree, so b alone tells the end: the maximum plus
  // 1 stays at the maximum, the minimum plus -1 at the minimum.
  return b > 0 ? std::numeric_limits<int64_t>::max() : std::numeric_limits<int64_t>::min();
}

}  // namespace

void vtrx::updateSpecFreq() { specFreq.set(saturatedSum(vfo.get(), specOffset.get()), true); }

// Device -1 stands in while muted or stopped. audioOutput keeps the chosen device, which is used
// again on the next call once neither holds.
void vtrx::reopenOutput() { outputStream.reopen(muted.get() || !running ? -1 : audioOutput.get()); }

void vtrx::attachMicrophone() { microphone.setDevice(muted.get() || !running ? 0 : audioInput.get()); }

void vtrx::delayAudioChanged() {
  if (DelayAudio.get()) {
    delayBuffer = buff<float>(delaySamples, 0.0f);
    delayPos = 0;
    delayFull = false;
  } else {
    clearBuff(delayBuffer);
  }
}

void vtrx::setRxFrequency(int64_t frequency) {
  // The frequency is fixed at the call, but ADCs is read when the task runs, so a later change to
  // it can already count.
  queueToRadio("radio.setRxFrequency", [channel = self(), frequency] {
    if (auto r = channel->radio.lock()) r->assignReceivers(frequency, channel.get(), channel->ADCs.get());
  });
}

void vtrx::setModulation(std::shared_ptr<modDemod> newMode) {
  if (!newMode) return;
  // The claim comes before the old mode is let go, so a refusal leaves the channel as it was.
  if (!newMode->claimOwner(self())) {
    spdlog::error("vtrx setModulation refused: the mode belongs to another channel");
    return;
  }
  // Attaching the same mode again must not release the claim just made.
  if (mode && mode != newMode) mode->releaseOwner(this);
  mode = std::move(newMode);
  mode->init();
  // Must be cleared before setRxFilter, which returns without designing anything while ModClosing
  // is set.
  ModClosing.set(false, true);
  setRxFilter(rxFilterLow.load(), rxFilterHigh.load());
  // A mode attached after the sideband was chosen sends on that sideband.
  mode->setTxFilter(txFilterLow, txFilterHigh);
}

void vtrx::setRxFilter(int32_t low, int32_t high) {
  // Stored even while the mode is closing, because setModulation reads these edges back to design
  // the filter for the next mode.
  rxFilterLow.store(low);
  rxFilterHigh.store(high);
  if (ModClosing.get()) return;
  designRxFilter(mode ? mode->sampleRate() : 48000);
  if (mode) mode->setRxFilter(low, high);
  // The radio plans its receivers from the edges, so new edges need a new assignment even when vfo
  // is unchanged.
  setRxFrequency(vfo.get());
}

void vtrx::designRxFilter(int32_t rate) {
  rxFilterRate = rate;
  auto taps = designBandPass(static_cast<float>(rxFilterLow.load()), static_cast<float>(rxFilterHigh.load()), rate,
                             filterTaps, filterTaps);
  if (mode && mode->minPhaseRx) taps = minimumPhase(taps);
  installTaps(rxFilter, taps);
}

void vtrx::setTxFilter(int32_t low, int32_t high) {
  txFilterLow = low;
  txFilterHigh = high;
  installTaps(txFilter, designBandPass(static_cast<float>(low), static_cast<float>(high), 48000, filterTaps, filterTaps));
  if (mode) mode->setTxFilter(low, high);
}

void vtrx::start() {
  running = true;
  reopenOutput();
  attachMicrophone();
}

void vtrx::stop() {
  running = false;
  outputStream.reopen(-1);
  microphone.setDevice(0);
}

void vtrx::remove() {
  stop();
  queueToRadio("radio.removeVtrx", [channel = self()] {
    if (auto r = channel->radio.lock()) r->removeVtrx(channel.get());
  });
}

void vtrx::setPtt() {
  if (ptt.get()) {
    queueRadioPtt();
    rampingUp = true;
    tailActive = false;
    // 512 + 768 = 1280 samples, the filter's delay being counted before the ramp itself. A mode
    // without txBlockMode gets the 512 alone, set below.
    rampCount = onRampLength + txFilterDelay;
    txFilter.clear();
    txOutPos = static_cast<int64_t>(txFilter.outputBlock.count);
    if (mode) {
      if (!mode->txBlockMode) rampCount = onRampLength;
      // Keying again during a tail cancels it in the mode too, as tailActive does for the channel.
      mode->txTailActive = false;
      mode->setPtt(true);
    }
    transmitting = true;
    return;
  }
  if (mode) mode->setPtt(false);
  tailActive = true;
  rampingUp = false;
  if (mode) {
    // The transmit path releases the radio when the tail has run out.
    tailCount = mode->txTailSamples;
    mode->txTailActive = true;
    return;
  }
  // With no mode there is no tail to send, so the radio is told and transmitting ends at once.
  tailCount = 0;
  queueRadioPtt();
  transmitting = false;
}

void vtrx::queueTransmit(buff<complexFloat> block) {
  queueToRadio("radio.transmit", [channel = self(), block = std::move(block)] {
    if (auto r = channel->radio.lock()) r->transmitBlock(block);
  });
}

void vtrx::queueRadioPtt() {
  queueToRadio("radio.setPtt", [channel = self()] {
    if (auto r = channel->radio.lock()) r->setPttFrom(*channel);
  });
}

void vtrx::keyFromRadio(bool down) noexcept { outputStream.radioKeyDown.exchange(down ? 1 : 0); }

void vtrx::keySidetone(bool down) noexcept { outputStream.cwKeyDown.exchange(down ? 1 : 0); }

void vtrx::setSidetone(int32_t frequencyHz, float volume) noexcept {
  outputStream.sidetoneFrequency.exchange(frequencyHz);
  outputStream.sidetoneVolume.exchange(volume);
}

void vtrx::joinRadio(std::weak_ptr<Radio> owner, int32_t firstReceiver) noexcept {
  radio = std::move(owner);
  rxIndex[0].store(firstReceiver);
}

// A sequence lock: the radio is the only writer (under its mutex), the channel's meter the
// reader, and the two edges are only ever read as a pair from one publication.
void vtrx::publishCoverage(double lowest, double highest) noexcept {
  const uint32_t version = coverageVersion.load(std::memory_order_relaxed);
  coverageVersion.store(version + 1, std::memory_order_relaxed);
  // With the count at 4, a publication goes through 5 to 6. The fence keeps the new edges from
  // being seen without the odd 5, and the release store of 6 comes after both edges. A reader that
  // finds an odd count, or different counts before and after its reads, must try again.
  std::atomic_thread_fence(std::memory_order_release);
  coveredLow.store(lowest, std::memory_order_relaxed);
  coveredHigh.store(highest, std::memory_order_relaxed);
  coverageVersion.store(version + 2, std::memory_order_release);
}

}  // namespace vc
