/*
 * Evaluates a small recurrent network that turns one frame's features into band gains and a voice
 * probability. A dense layer feeds the voice GRU; its new state then helps drive the noise GRU,
 * and both states with the raw features drive the denoising GRU. The three GRU states persist in
 * networkState, so the result depends on the frames before and the layers must run in this order.
 */
#include "chain/nr/denoiseNetwork.h"

#include <algorithm>
#include <cmath>
#include <cstddef>

#include "chain/nr/denoiseTables.h"

namespace vc::nr {

namespace {

// Biases and weights share this scale, so sums are built in stored units and scaled once before
// the activation; a stored 64 counts as 0.25.
constexpr float weightScale = 1.0f / 256;
// Stack arrays are sized from these two limits, so a model must keep each layer within 96 neurons
// and each joined input within 114 values, 42 of which are features.
constexpr std::size_t maxNeurons = 96;
constexpr std::size_t maxInputs = 114;

float activate(activation a, float x) {
  switch (a) {
    case activation::tanh:
      return tanhApprox(x);
    case activation::sigmoid:
      return sigmoidApprox(x);
    case activation::relu:
      break;
  }
  return x < 0 ? 0.0f : x;
}

// sum[i] += w[j * stride + i] x[j] for i < n, j < m: the rows run over contiguous weights, so
// the neurons are computed side by side while each sum still adds its inputs in order.
void accumulate(float* sum, const std::int8_t* w, std::size_t stride, std::size_t n,
                const float* x, std::size_t m) {
  for (std::size_t j = 0; j < m; ++j) {
    const std::int8_t* row = w + j * stride;
    const float xj = x[j];
    for (std::size_t i = 0; i < n; ++i) sum[i] += static_cast<float>(row[i]) * xj;
  }
}

void computeDense(const denseLayer& layer, float* out, const float* in) {
  const auto n = static_cast<std::size_t>(layer.neurons);
  float sum[maxNeurons];
  for (std::size_t i = 0; i < n; ++i) sum[i] = layer.bias[i];
  accumulate(sum, layer.inputWeights, n, n, in, static_cast<std::size_t>(layer.inputs));
  for (std::size_t i = 0; i < n; ++i) out[i] = activate(layer.act, sum[i] * weightScale);
}

void computeGru(const gruLayer& layer, float* state, const float* in) {
  const auto n = static_cast<std::size_t>(layer.neurons);
  const std::size_t stride = 3 * n;
  // Update gate, reset gate and candidate sums side by side.
  float sum[3 * maxNeurons];
  for (std::size_t i = 0; i < stride; ++i) sum[i] = layer.bias[i];
  accumulate(sum, layer.inputWeights, stride, stride, in, static_cast<std::size_t>(layer.inputs));
  // Just the two gates take the old state directly, hence 2n of the 3n columns. With n = 4,
  // columns 0 to 3 are update, 4 to 7 reset and 8 to 11 candidate.
  accumulate(sum, layer.recurrentWeights, stride, 2 * n, state, n);
  float z[maxNeurons];
  float resetState[maxNeurons];
  for (std::size_t i = 0; i < n; ++i) {
    z[i] = sigmoidApprox(sum[i] * weightScale);
    resetState[i] = state[i] * sigmoidApprox(sum[n + i] * weightScale);
  }
  // The candidate sees the state scaled by the reset gate, so its recurrent part has to wait until
  // that gate is known.
  accumulate(sum + 2 * n, layer.recurrentWeights + 2 * n, stride, n, resetState, n);
  for (std::size_t i = 0; i < n; ++i) {
    const float candidate = activate(layer.act, sum[2 * n + i] * weightScale);
    // An update gate near 1 keeps the old value: z = 0.75, state 0.4 and candidate 0 give 0.3.
    state[i] = z[i] * state[i] + (1 - z[i]) * candidate;
  }
}

}  // namespace

float tanhApprox(float x) {
  // These three tests keep the table index within 0 to 200; a NaN becomes 0 and so cannot settle
  // in a recurrent state.
  if (std::isnan(x)) return 0;
  if (!(x < 8)) return 1;
  if (!(x > -8)) return -1;
  float sign = 1;
  if (x < 0) {
    x = -x;
    sign = -1;
  }
  // Picks the nearest table step of 0.04 and keeps the remainder: 1.03 gives i = 26 and -0.01. The
  // return line corrects the entry with a second-order Taylor step, using 1 - y * y as the slope.
  const int i = static_cast<int>(std::floor(0.5f + 25 * x));
  x -= 0.04f * static_cast<float>(i);
  const float y = sharedTables().tanh[static_cast<std::size_t>(i)];
  const float dy = 1 - y * y;
  return sign * (y + x * dy * (1 - y * x));
}

// Uses sigmoid(x) = (1 + tanh(x / 2)) / 2, so it reaches exactly 0 or 1 from a magnitude of 16,
// and NaN gives 0.5.
float sigmoidApprox(float x) { return 0.5f + 0.5f * tanhApprox(0.5f * x); }

void computeRnn(networkState& rnn, std::span<float, bandCount> gains, float& vad,
                std::span<const float, featureCount> features) {
  const rnnModel& m = *rnn.model;
  float dense[maxNeurons];
  computeDense(m.inputDense, dense, features.data());
  computeGru(m.vadGru, rnn.vadGruState.data(), dense);
  computeDense(m.vadOutput, &vad, rnn.vadGruState.data());

  float noiseInput[maxInputs];
  // The order of the joined parts is fixed by the weights: dense output, voice state, features
  // here, and voice state, noise state, features below.
  float* at = std::copy_n(dense, m.inputDense.neurons, noiseInput);
  at = std::copy(rnn.vadGruState.begin(), rnn.vadGruState.end(), at);
  std::copy(features.begin(), features.end(), at);
  computeGru(m.noiseGru, rnn.noiseGruState.data(), noiseInput);

  float denoiseInput[maxInputs];
  at = std::copy(rnn.vadGruState.begin(), rnn.vadGruState.end(), denoiseInput);
  at = std::copy(rnn.noiseGruState.begin(), rnn.noiseGruState.end(), at);
  std::copy(features.begin(), features.end(), at);
  computeGru(m.denoiseGru, rnn.denoiseGruState.data(), denoiseInput);
  computeDense(m.denoiseOutput, gains.data(), rnn.denoiseGruState.data());
}

}  // namespace vc::nr
