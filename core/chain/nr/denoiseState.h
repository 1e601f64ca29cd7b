// One noise suppressor's state: what carries over from one 512-sample frame to the next.
#pragma once

#include <array>
#include <memory>

#include "chain/nr/denoiseConstants.h"
#include "chain/nr/denoiseNetwork.h"

namespace vc::nr {

struct denoiseState {
  // The previous frame's input: the first half of the analysis window.
  std::array<float, frameSize> analysisMemory{};
  // Cepstra of the last 8 non-silent frames, a ring whose next row is memoryIndex.
  std::array<std::array<float, bandCount>, cepstralHistory> cepstralMemory{};
  int memoryIndex = 0;
  // The second half of the previous synthesised window, added to the next output.
  std::array<float, frameSize> synthesisMemory{};
  // The latest 1792 high-passed input samples.
  std::array<float, pitchBufferSize> pitchBuffer{};
  float lastPitchGain = 0;
  int lastPitchPeriod = 0;
  std::array<float, 2> highPassMemory{};
  // Band gains applied to the previous non-silent frame.
  std::array<float, bandCount> lastGains{};
  networkState network;
};

// A state with every memory at zero and the network on the built-in model.
std::unique_ptr<denoiseState> createDenoiseState();

}  // namespace vc::nr
