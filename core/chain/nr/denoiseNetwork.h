// Evaluation of the noise suppressor's network (denoiseModel.h): the input dense layer, the
// voice-activity, noise and denoise gated recurrent layers and the two output layers.
#pragma once

#include <array>
#include <span>

#include "chain/nr/denoiseConstants.h"
#include "chain/nr/denoiseModel.h"

namespace vc::nr {

// The model and the states of its three recurrent layers, which carry over from frame to frame.
struct networkState {
  const rnnModel* model = &denoiseModel;
  std::array<float, 24> vadGruState{};
  std::array<float, 48> noiseGruState{};
  std::array<float, 96> denoiseGruState{};
};

// tanh through a table of 201 values at steps of 0.04 with a second-order correction: exactly
// +-1 from +-8 on, 0 for NaN.
float tanhApprox(float x);
// 0.5 + 0.5 tanhApprox(x / 2).
float sigmoidApprox(float x);

// One frame: 22 band gains and the voice-activity probability from the 42 features; updates the
// three recurrent states.
void computeRnn(networkState& rnn, std::span<float, bandCount> gains, float& vad,
                std::span<const float, featureCount> features);

}  // namespace vc::nr
