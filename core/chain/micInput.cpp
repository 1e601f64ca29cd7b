/*
 * Supplies a channel with 48 kHz blocks taken from a ring that a shared stream keeps filling. Each
 * read compares its own position with the stream's write index, jumps back behind the writer when
 * the distance no longer fits, and lets ringToBlock resample from there. A read without a stream
 * or ring gives zeros and leaves position, lag and time of last read as they were.
 */
#include "chain/micInput.h"

#include <algorithm>

#include <spdlog/spdlog.h>

#include "chain/linearResampler.h"
#include "platform/audioClock.h"

namespace vc {

micInput::micInput(AudioProvider* provider) : provider_(provider) {}

micInput::~micInput() { detach(); }

AudioProvider& micInput::provider() { return provider_ ? *provider_ : AudioProvider::instance(); }

void micInput::setDevice(int32_t id) {
  spdlog::info("set inp stream id {} {}", id, id_);
  const auto& inputs = provider().inputs();
  if (id < 0 || static_cast<std::size_t>(id) >= inputs.size()) {
    spdlog::error("Invalid audio stream id {}", id);
    return;
  }
  // Choosing the current entry again returns here, so the running stream is not detached and
  // attached for nothing.
  if (id == id_) return;
  detach();
  id_ = id;
  stream_ = inputs[static_cast<std::size_t>(id)];
  stream_->attach();
}

void micInput::detach() {
  if (stream_) stream_->detach();
  stream_.reset();
}

void micInput::read(const buff<float>& out) {
  if (id_ <= 0 || !stream_) {
    out.fill(0.0f);
    return;
  }
  uint32_t word = 0;
  const buff<float> ring = stream_->acquire(word);
  if (ring.empty()) {
    out.fill(0.0f);
    return;
  }
  const int64_t now = provider().backend().nowNs();
  const auto writeIndex = static_cast<uint16_t>(word & 0xFFFFu);
  const auto length = static_cast<int64_t>(out.count);
  // The 16-bit difference survives a wrap of the index: write index 100 and read position 65000
  // give 636 samples, not -64900.
  const auto available =
      static_cast<int16_t>(static_cast<uint16_t>(writeIndex - static_cast<uint16_t>(static_cast<int64_t>(readPosition_))));
  const bool fresh = now - lastRead_ < staleNs;
  if (available < length || available > maxBehind || !fresh) {
    // lag_ is negative, so this lands behind the writer; repeated dry runs move it from -2048 to
    // -3072, -4608, -6912 and finally -8192.
    readPosition_ = static_cast<double>(writeIndex) + lag_;
    // Running dry while reading steadily: start further behind the writer from now on.
    if (available < length && fresh) lag_ = std::max(lag_ * 3 / 2, lagFloor);
  }
  ringToBlock(readPosition_, ring, out, 48000.0 / stream_->sampleRate());
  lastRead_ = now;
}

}  // namespace vc
