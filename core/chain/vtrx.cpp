#include "chain/vtrx.h"

#include <cmath>
#include <limits>
#include <utility>

#include "chain/Radio.h"
#include "chain/filterDesign.h"
#include "runtime/arrayHandle.h"
#include "runtime/arrayMath.h"

namespace vc {

namespace {

constexpr float pi = 3.1415927f;

// A filter made by the constructor is empty until taps are installed the first time.
void installTaps(fftFilter& filter, const buff<complexFloat>& taps) {
  if (filter.partitionCount == 0)
    filter = fftFilter(taps);
  else
    filter.setTaps(taps);
}

}  // namespace

vtrx::vtrx(std::shared_ptr<syncTask> executor, AudioProvider* audio)
    : asyncObject(std::move(executor)), outputStream(audio), microphone(audio), audio_(audio) {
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
  installTaps(txFilter, designBandPass(-3000.0f, 6000.0f, 48000, filterTaps, filterTaps));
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
  specZoom.onChange = [this] { specFill = 0; };
}

namespace {

// vfo and specOffset are any 64-bit values the front end sets; their sum saturates instead of
// overflowing.
int64_t saturatedSum(int64_t a, int64_t b) noexcept {
  int64_t sum = 0;
  if (!__builtin_add_overflow(a, b, &sum)) return sum;
  return b > 0 ? std::numeric_limits<int64_t>::max() : std::numeric_limits<int64_t>::min();
}

}  // namespace

void vtrx::updateSpecFreq() { specFreq.set(saturatedSum(vfo.get(), specOffset.get()), true); }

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
  queueToRadio("radio.setRxFrequency", [channel = self(), frequency] {
    if (auto r = channel->radio.lock()) r->assignReceivers(frequency, channel.get(), channel->ADCs.get());
  });
}

void vtrx::setModulation(std::shared_ptr<modDemod> newMode) {
  if (!newMode) return;
  mode = std::move(newMode);
  mode->setOwnerVtrx(self());
  mode->init();
  ModClosing.set(false, true);
  setRxFilter(rxFilterLow.load(), rxFilterHigh.load());
}

void vtrx::setRxFilter(int32_t low, int32_t high) {
  rxFilterLow.store(low);
  rxFilterHigh.store(high);
  if (ModClosing.get()) return;
  const int32_t rate = mode ? mode->sampleRate() : 48000;
  auto taps = designBandPass(static_cast<float>(low), static_cast<float>(high), rate, filterTaps, filterTaps);
  if (mode && mode->minPhaseRx) taps = minimumPhase(taps);
  installTaps(rxFilter, taps);
  if (mode) mode->setRxFilter(low, high);
  setRxFrequency(vfo.get());
}

void vtrx::setTxFilter(int32_t low, int32_t high) {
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
    rampCount = onRampLength + txFilterDelay;
    txFilter.clear();
    txOutPos = static_cast<int64_t>(txFilter.outputBlock.count);
    if (mode) {
      if (!mode->txBlockMode) rampCount = onRampLength;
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
  tailCount = 0;
  queueRadioPtt();
  transmitting = false;
}

void vtrx::queueRadioPtt() {
  queueToRadio("radio.setPtt", [channel = self()] {
    if (auto r = channel->radio.lock()) r->setPttFrom(*channel);
  });
}

void vtrx::processRxChunk(buff<complexFloat> chunk, int64_t centreFrequency, int32_t sampleRate,
                          buff<float>, double, int32_t adc) {
  if (!running || adc < 0 || adc > 3) return;
  adcMask |= 1 << adc;
  if (ADCs.get() == 3) {
    adcChunks[static_cast<std::size_t>(adc)] = chunk;
    if ((adcMask & 3) != 3) return;
    const double phase = ADC1Phase.get() * pi / 180.0;
    const auto gain = ADC1Gain.get();
    const complexFloat rotation(static_cast<float>(gain * std::cos(phase)), static_cast<float>(gain * std::sin(phase)));
    if (adcChunks[0].count == adcChunks[1].count) {
      chunk = multiply(adcChunks[1], rotation);
      addInto(adcChunks[0], chunk, chunk);
    }
    adcMask = 0;
    for (auto& held : adcChunks) clearBuff(held);
  }
  if (SendIQ.get()) raiseIQ(chunk, centreFrequency, sampleRate);
}

void vtrx::raiseIQ(const buff<complexFloat>& chunk, int64_t centreFrequency, int32_t sampleRate) {
  if (!newIQ.get()) return;
  buff<complexFloat> copy(chunk.count);
  chunk.copy(copy);
  arrayHandle* header = newArrayHandle(copy);
  const auto centre = static_cast<double>(centreFrequency);
  const bool queued = postRenderUpdate([this, header, centre, sampleRate] {
    if (auto cb = newIQ.get())
      cb(header, centre, sampleRate);
    else
      deleteBuff(header);
  });
  if (!queued) deleteBuff(header);
}

}  // namespace vc
