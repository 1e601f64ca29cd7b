#include "chain/audioInputStream.h"

#include <algorithm>
#include <cmath>

#include <spdlog/spdlog.h>

#include "chain/audioRing.h"
#include "platform/audioClock.h"

namespace vc {

namespace {

int inputCallback(const float* input, float*, unsigned long frames, double, void* user) {
  return static_cast<audioInputStream*>(user)->onInput(input, frames);
}

void finishedCallback(void* user) { static_cast<audioInputStream*>(user)->onFinished(); }

}  // namespace

audioInputStream::audioInputStream(platform::audioBackend& backend, std::string name, int32_t device,
                                   int32_t sampleRate)
    : backend_(backend), name_(std::move(name)), device_(device), sampleRate_(sampleRate) {}

audioInputStream::~audioInputStream() {
  if (stream_) {
    backend_.abort(*stream_);
    backend_.close(stream_);
  }
}

buff<float> audioInputStream::acquire(uint32_t& position) {
  openIfClosed();
  position = position_.load();
  return ring_;
}

void audioInputStream::attach() {
  users_.fetch_add(1);
  openIfClosed();
}

void audioInputStream::detach() { users_.fetch_sub(1); }

void audioInputStream::openIfClosed() {
  // Made before the opened flag is looked at: a channel that finds the stream already opened by
  // another one must not copy the ring while that one is still making it.
  std::call_once(ringMade_, [this] { ring_ = buff<float>(ringSize, 0.0f); });
  // Exactly one of the channels that find the stream closed opens it.
  if (opened_.exchange(1) != 0) return;
  // Channels still attached may be reading the ring of the stream that ended.
  fillRing(ring_, 0.0f);
  // The handle of a stream that ended by itself is closed here, so mute and unmute cycles leak nothing.
  if (stream_) backend_.close(stream_);
  open();
}

void audioInputStream::open() {
  spdlog::info("pa_start inp {}", device_);
  if (device_ < 0) return;
  platform::audioStreamRequest r;
  r.device = device_;
  r.channels = 1;
  r.input = true;
  r.sampleRate = sampleRate_;
  r.callback = inputCallback;
  r.user = this;
  int e = backend_.open(r, stream_);
  if (e != 0) {
    spdlog::error("pa_openstream input failed {} {} {}", name_, device_, backend_.errorText(e));
  } else {
    e = backend_.setFinishedCallback(*stream_, finishedCallback);
    if (e != 0)
      spdlog::error("Pa_SetStreamFinishedCallback input failed {} {} {}", name_, device_, backend_.errorText(e));
    e = backend_.start(*stream_);
    if (e != 0) {
      spdlog::error("pa_startstream input failed {} {} {}", name_, device_, backend_.errorText(e));
      backend_.close(stream_);
    }
  }
  spdlog::info("pa_startstream input started");
}

int audioInputStream::onInput(const float* input, unsigned long frames) {
  if (input && !ring_.empty()) {
    float peak = 0.0f;
    uint16_t w = writeIndex_;
    for (unsigned long k = 0; k < frames; ++k) {
      storeSample(ring_[w], input[k]);
      peak = std::max(peak, std::fabs(input[k]));
      ++w;  // wraps with the 65536-sample ring
    }
    writeIndex_ = w;
    peak_.store(peak, std::memory_order_relaxed);
  }
  const uint32_t stamp = static_cast<uint32_t>(platform::ticks48k(backend_.nowNs()) & 0xFFFFu);
  position_.exchange(stamp << 16 | writeIndex_);
  return users_.load() == 0 ? platform::audioAbort : platform::audioContinue;
}

void audioInputStream::onFinished() { opened_.exchange(0); }

}  // namespace vc
