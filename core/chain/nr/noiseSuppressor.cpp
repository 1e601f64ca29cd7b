/*
 * Splits a block into one lane per channel, each with its own denoiser state, so left and right
 * never mix. run gathers a lane's samples by stride into frames and either writes each denoised
 * frame straight back or trades every sample for one from the previous denoised frame.
 */
#include "chain/nr/noiseSuppressor.h"

#include "chain/nr/denoiseFrame.h"

namespace vc {

namespace {

constexpr float inputScale = 32000.0f;
constexpr float outputScale = 3.125e-05f;
constexpr std::size_t frame = nr::frameSize;

}  // namespace

struct noiseSuppressor::lane {
  std::unique_ptr<nr::denoiseState> state = nr::createDenoiseState();
  bool delayed = false;
  // Delay line: the frame being collected and the last denoised one, handed out meanwhile.
  std::size_t fill = 0;
  std::array<float, frame> pending{};
  std::array<float, frame> ready{};

  void denoise(std::array<float, frame>& samples, float amount) {
    for (float& v : samples) v *= inputScale;
    nr::denoiseFrame(*state, samples, samples, amount);
    for (float& v : samples) v *= outputScale;
  }
};

// Defined after lane, because destroying a unique_ptr to it needs the complete type.
noiseSuppressor::noiseSuppressor() = default;
noiseSuppressor::~noiseSuppressor() = default;

void noiseSuppressor::process(std::span<float> audio, bool stereo, float amount) {
  const std::size_t channels = stereo ? 2 : 1;
  const std::size_t count = audio.size() / channels;
  if (count == 0) return;
  for (std::size_t c = 0; c < channels; ++c) {
    if (!lanes_[c]) lanes_[c] = std::make_unique<lane>();
    run(*lanes_[c], audio.data() + c, count, channels, amount);
  }
}

void noiseSuppressor::run(lane& l, float* audio, std::size_t count, std::size_t stride,
                          float amount) {
  // A first block of 480 samples sets delayed, and a later block of 512 then still takes the delay
  // line.
  if (!l.delayed && count % frame == 0) {
    std::array<float, frame> samples;
    for (std::size_t start = 0; start < count; start += frame) {
      float* at = audio + start * stride;
      for (std::size_t i = 0; i < frame; ++i) samples[i] = at[i * stride];
      l.denoise(samples, amount);
      for (std::size_t i = 0; i < frame; ++i) at[i * stride] = samples[i];
    }
    return;
  }
  l.delayed = true;
  for (std::size_t i = 0; i < count; ++i) {
    float& sample = audio[i * stride];
    l.pending[l.fill] = sample;
    sample = l.ready[l.fill];
    // In blocks of 300, the second block's 212th sample completes the frame, and its remaining 88
    // come from the newly denoised one.
    if (++l.fill == frame) {
      l.ready = l.pending;
      l.denoise(l.ready, amount);
      l.fill = 0;
    }
  }
}

}  // namespace vc
