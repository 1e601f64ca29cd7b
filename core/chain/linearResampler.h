// Linear-interpolation converters between audio blocks and rings at a rate that differs slightly
// from 1. Each keeps its fractional read position across calls, so consecutive blocks join
// without a gap or a repeated sample. The rings are shared with a sound callback: their samples
// are accessed as audioRing.h says.
#pragma once

#include <cstdint>

#include "runtime/buff.h"

namespace vc {

struct linearResamplerState {
  // Read position in input samples relative to the next block's first sample; -1 <= pos after
  // every call, and -1 <= pos < 0 reads between the held sample and the block's first one.
  double pos = 0.0;
  float heldLeft = 0.0f;
  float heldRight = 0.0f;
};

// Mono block into an interleaved stereo ring, each output written to both channels, from float
// index w (even) with wrap at the ring's end. Returns the frames written.
int32_t monoToStereoRing(linearResamplerState& state, const buff<float>& input, const buff<float>& ring,
                         uint64_t w, double ratio);

// Interleaved stereo block (count / 2 frames) into an interleaved stereo ring.
int32_t stereoToStereoRing(linearResamplerState& state, const buff<float>& input, const buff<float>& ring,
                           uint64_t w, double ratio);

// Fills the whole output block from a mono ring read circularly from pos, in steps of
// 1 / ratio ring samples; pos is left at the next position to read, inside the ring.
void ringToBlock(double& pos, const buff<float>& ring, const buff<float>& output, double ratio);

}  // namespace vc
