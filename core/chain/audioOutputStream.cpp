/*
 * Carries audio from a writing channel to the sound device through a ring of stereo frames. The
 * device callback drains and clears the ring, lays the sidetone over its output, then publishes
 * its read index with a time stamp. The writer extrapolates that index to the present, takes the
 * distance to its own index as the fill, and steers the resampling ratio from the averaged fill. A
 * successful reopen has to come before audio is written, since it supplies the ring and backend.
 */
#include "chain/audioOutputStream.h"

#include <algorithm>
#include <cmath>

#include <spdlog/spdlog.h>

#include "chain/audioRing.h"
#include "platform/audioClock.h"

namespace vc {

namespace {

constexpr float twoPi = 6.28318548f;
constexpr float pi = 3.14159274f;

int callback(const float*, float* output, unsigned long frames, double dacTime, void* user) {
  static_cast<audioOutputStream*>(user)->outputCallback(output, frames, dacTime);
  return platform::audioContinue;
}

}  // namespace

audioOutputStream::audioOutputStream(AudioProvider* provider) : provider_(provider) {}

audioOutputStream::~audioOutputStream() {
  // The callback holds a raw pointer to this object, so the stream must end before the members are
  // destroyed.
  if (stream_) {
    backend_->stop(*stream_);
    backend_->close(stream_);
  }
}

AudioProvider& audioOutputStream::provider() { return provider_ ? *provider_ : AudioProvider::instance(); }

uint16_t audioOutputStream::nowTicks16() const {
  return static_cast<uint16_t>(platform::ticks48k(backend_->nowNs()) & 0xFFFFu);
}

bool audioOutputStream::reopen(int32_t deviceIndex) {
  // The old stream is stopped and closed by the backend that opened it, and only then is the
  // backend looked up again: its callback reads the pointer until the stream is stopped.
  if (stream_) {
    backend_->abort(*stream_);
    backend_->close(stream_);
  }
  backend_ = &provider().backend();
  primingCountdown_ = primingBlocks;
  ring_ = buff<float>(2u * ringFrames, 0.0f);
  // Half of 131072 samples is 65536 frames, which wraps to 0 in 16 bits, so writing starts at
  // frame 0.
  writePosition_ = static_cast<uint16_t>(ring_.count / 2);
  deviceIndex_ = deviceIndex;
  openStream(deviceIndex);
  return stream_ != nullptr;
}

void audioOutputStream::openStream(int32_t deviceIndex) {
  platform::audioStreamRequest r;
  // Indices from 1000 up select the same devices with low latency: 1003 opens device 3. A negative
  // index passes through and opens nothing.
  r.lowLatency = deviceIndex >= 1000;
  r.device = r.lowLatency ? deviceIndex - 1000 : deviceIndex;
  spdlog::info("pa_start op {}", r.device);
  if (r.device < 0) return;
  r.channels = 2;
  r.input = false;
  r.sampleRate = 48000.0;
  r.callback = callback;
  r.user = this;
  int e = backend_->open(r, stream_);
  if (e != 0) {
    spdlog::error("pa_openstream output failed {}", backend_->errorText(e));
    return;
  }
  e = backend_->start(*stream_);
  if (e != 0) {
    spdlog::error("pa_startstream output failed {}", backend_->errorText(e));
    backend_->close(stream_);
  }
}

void audioOutputStream::outputCallback(float* output, unsigned long n, double dacTime) {
  // Here d is the time since the last callback in blocks, about 1 when steady. With n = 480 and d
  // = 4, three blocks, 1440 frames, are skipped.
  if (output && n > 0) {
    // A stall: skip the frames whose time has passed, so the audio stays in step with the writer.
    const double d = (dacTime - lastDacTime_) * 48000.0 / static_cast<double>(n);
    if (d > 2.5) {
      const double skip = (d - 1.0) * static_cast<double>(n);
      // The bound keeps the integer conversion defined when the clock jumps; the sum then wraps
      // with the ring.
      if (skip < 9.0e18) readPosition_ = static_cast<uint16_t>(static_cast<int64_t>(skip) + readPosition_);
    }
    lastDacTime_ = dacTime;

    // Whatever is read is cleared, so a part the writer does not refill plays as silence.
    float* ring = ring_.data;
    uint32_t frame = readPosition_;
    for (unsigned long k = 0; k < n; ++k) {
      const uint32_t f = (frame + static_cast<uint32_t>(k)) & (ringFrames - 1);
      output[2 * k] = loadSample(ring[2 * f]);
      output[2 * k + 1] = loadSample(ring[2 * f + 1]);
      storeSample(ring[2 * f], 0.0f);
      storeSample(ring[2 * f + 1], 0.0f);
    }
    readPosition_ = static_cast<uint16_t>(readPosition_ + n);

    const bool keyed = cwKeyDown.load(std::memory_order_relaxed) || radioKeyDown.load(std::memory_order_relaxed);
    // A key change restarts the ramp, so after release the tone still fades out over 255 samples.
    if (keyed != lastKeyed_) {
      rampCounter_ = 0;
      lastKeyed_ = keyed;
    }
    if (keyed || rampCounter_ < rampLength) {
      const float a = sidetoneVolume.load(std::memory_order_relaxed) * 0.99f;
      const float step = static_cast<float>(sidetoneFrequency.load(std::memory_order_relaxed)) / 48000.0f * twoPi;
      for (unsigned long k = 0; k < n; ++k) {
        float e = 1.0f;
        if (rampCounter_ < rampLength) {
          // Raised cosine: counter 0 gives 0 and the value nears 1 towards 255, avoiding a click.
          e = 0.5f + 0.5f * std::cos(static_cast<float>(rampLength - rampCounter_) * pi / rampLength);
          ++rampCounter_;
        }
        const float s = std::sin(sidetonePhase_) * (keyed ? e : 1.0f - e) * a;
        // At zero volume the channel's audio stays audible, while phase and ramp keep advancing.
        if (a != 0.0f) {
          output[2 * k] = s;
          output[2 * k + 1] = s;
        }
        sidetonePhase_ += step;
        if (sidetonePhase_ > twoPi) sidetonePhase_ -= twoPi;
      }
    }
  }
  const uint32_t stamp = static_cast<uint32_t>(platform::ticks48k(backend_->nowNs()) & 0xFFFFu);
  publishedRead.exchange(static_cast<int32_t>(stamp << 16 | readPosition_));
}

void audioOutputStream::pushFill(double value) {
  if (fillCount_ < averageWindow) {
    ++fillCount_;
    fillSum_ += value;
  } else {
    // Once the window is full, the new value replaces the oldest in the running sum, so no block
    // needs to add up 1000 entries.
    fillSum_ += value - fillValues_[fillNext_];
  }
  fillValues_[fillNext_] = value;
  fillNext_ = (fillNext_ + 1) % averageWindow;
}

void audioOutputStream::writeOutputAudio(const buff<float>& audio, bool trackRate, bool stereo) {
  if (deviceIndex_ < 0) return;
  // Blocks are dropped during priming, while the average fills with the target.
  if (primingCountdown_ > 0) {
    --primingCountdown_;
    pushFill(targetLatency_);
    return;
  }

  // One load keeps stamp and index consistent. Stamp 65500, index 500 and clock 20 give 56 elapsed
  // ticks, so frame 556.
  const auto word = static_cast<uint32_t>(publishedRead.load());
  const auto estimatedRead =
      static_cast<uint16_t>((word & 0xFFFFu) + static_cast<uint16_t>(nowTicks16() - static_cast<uint16_t>(word >> 16)));
  // The signed difference survives wrapping: write 100 minus read 65500 is 136. A negative fill
  // means the reader has overtaken the writer.
  const int32_t fill = static_cast<int16_t>(static_cast<uint16_t>(writePosition_ - estimatedRead));

  double v;
  if (fill >= 0 && fill <= fillLimit && started_) {
    underruns_ = 0;
    v = fill;
  } else {
    started_ = true;
    if (fill < 0 && targetLatency_ < maxTarget) {
      // Each underrun raises the latency target by a ninth, 512 to about 569, until it reaches
      // 8192.
      targetLatency_ = targetLatency_ * 10.0 / 9.0;
      ++underruns_;
    }
    // With tracking on, a negative fill is left to the ratio until underruns_ passes 3; otherwise
    // the write index jumps to the target distance.
    if (!trackRate || fill > fillLimit || underruns_ > 3) {
      const auto target = static_cast<int32_t>(targetLatency_);
      writePosition_ = static_cast<uint16_t>(target + estimatedRead);
      v = target;
    } else {
      v = fill;
    }
  }

  if (!trackRate) {
    rateRatio_ = 1.0;
  } else if (primingCountdown_ == 0) {
    // This block is dropped too; -1 marks tracking as running, so this branch is taken once per
    // reopen.
    primingCountdown_ = -1;
    pushFill(firstAverageValue_);
    return;
  } else {
    pushFill(v);
    const double error = targetLatency_ - fillSum_ / static_cast<double>(fillCount_);
    // An average fill 100 frames short asks for 1.0001, and a tenth of that change is applied per
    // block. The clamp limits the correction to 0.3 percent.
    rateRatio_ = std::clamp(0.9 * rateRatio_ + 0.1 * (1.0 + error * 1e-6), 0.997, 1.003);
  }

  // Two samples per frame, so the frame index is doubled.
  const uint64_t w = 2u * writePosition_;
  const int32_t frames = stereo ? stereoToStereoRing(resampler_, audio, ring_, w, rateRatio_)
                                : monoToStereoRing(resampler_, audio, ring_, w, rateRatio_);
  writePosition_ = static_cast<uint16_t>(writePosition_ + frames);
}

}  // namespace vc
