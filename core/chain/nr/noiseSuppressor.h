// A channel's noise suppression: its demodulated audio (samples of magnitude up to about 1)
// through denoiseFrame in 512-sample frames, scaled by 32000 on the way in and by 1/32000
// (3.125e-05) on the way out.
//
// A mono block of a whole number of frames is denoised frame by frame in place. Any other
// length goes through a delay line of one frame: each sample comes out 512 samples after it went
// in, whatever the lengths of the blocks, so none is lost or replaced by silence (only the first
// 512 samples of such a stream are zeros). Interleaved stereo is split into its two channels,
// each with a state and delay line of its own, under the same rules. A channel's way (in place or
// delayed) is settled by its first block that is not a whole number of frames: from then on it
// keeps the delay, so the stream never jumps.
//
// One object per channel, made when the channel first suppresses noise and kept for its life;
// used from the channel's executor only.
#pragma once

#include <array>
#include <cstddef>
#include <memory>
#include <span>

namespace vc::nr {
struct denoiseState;
}

namespace vc {

class noiseSuppressor {
 public:
  noiseSuppressor();
  ~noiseSuppressor();
  noiseSuppressor(const noiseSuppressor&) = delete;
  noiseSuppressor& operator=(const noiseSuppressor&) = delete;

  // Denoises `audio` in place: mono, or left/right pairs when `stereo` is true (an unpaired last
  // sample is left as it is). `amount` in percent: 100 applies the network's gains as they are,
  // 0 keeps every band's level.
  void process(std::span<float> audio, bool stereo, float amount);

 private:
  struct lane;
  void run(lane& l, float* audio, std::size_t count, std::size_t stride, float amount);

  // Left (or mono) and right; each made on first use.
  std::array<std::unique_ptr<lane>, 2> lanes_;
};

}  // namespace vc
