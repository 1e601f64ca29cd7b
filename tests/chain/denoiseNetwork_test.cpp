// The built-in network: its model has the published shapes, activations and checksum (and, where
// npm can fetch the package, is what the package holds), its tanh approximation stays close to
// tanh, and its evaluation matches numpy running the same int8 weights with the exact
// activations, gate order and layouts of a dense and a gated recurrent layer over a sequence of
// frames (so the recurrent states carry over as they should).
#include <gtest/gtest.h>
#include <sys/wait.h>

#include <array>
#include <cmath>
#include <cstdlib>
#include <random>
#include <string>
#include <vector>

#include "chain/nr/denoiseModel.h"
#include "chain/nr/denoiseNetwork.h"
#include "pythonOracle.h"

namespace {

using namespace vc::nr;

// The braces pick the range constructor, which widens each int8 weight to double without loss.
// Nothing checks n, so it must be the array's length.
std::vector<double> values(const std::int8_t* p, int n) { return {p, p + n}; }

// Every array of the model in the order the generated file lists them.
std::vector<std::vector<double>> modelArrays() {
  // Lengths come from each layer's declared shape, so a wrong inputs or neurons value shows up as
  // a wrong total or checksum.
  const rnnModel& m = denoiseModel;
  std::vector<std::vector<double>> out;
  auto dense = [&](const denseLayer& l) {
    out.push_back(values(l.bias, l.neurons));
    out.push_back(values(l.inputWeights, l.inputs * l.neurons));
  };
  // A gated layer packs three blocks of neurons values side by side: update gate, reset gate, then
  // candidate state. That is why each length carries a factor of 3.
  auto gru = [&](const gruLayer& l) {
    out.push_back(values(l.bias, 3 * l.neurons));
    out.push_back(values(l.inputWeights, l.inputs * 3 * l.neurons));
    out.push_back(values(l.recurrentWeights, l.neurons * 3 * l.neurons));
  };
  // This order fixes the indices the Python scripts load: 0-1 input dense, 2-4 vadGru, 5-6
  // vadOutput, 7-9 noiseGru, 10-12 denoiseGru, 13-14 denoiseOutput. The checksum also hashes in
  // this order, so swapping two calls breaks both tests.
  dense(m.inputDense);
  gru(m.vadGru);
  dense(m.vadOutput);
  gru(m.noiseGru);
  gru(m.denoiseGru);
  dense(m.denoiseOutput);
  return out;
}

TEST(denoiseNetwork, modelHasThePublishedShapesActivationsAndChecksum) {
  const rnnModel& m = denoiseModel;
  struct shape {
    int inputs, neurons;
    activation act;
  };
  // Each pair holds the model's shape and the expected one. The wider inputs are concatenations:
  // 90 = 24 dense outputs + 24 vad states + 42 features, and 114 = 24 vad states + 48 noise states
  // + 42 features.
  const std::array<std::pair<shape, shape>, 6> layers = {{
      {{m.inputDense.inputs, m.inputDense.neurons, m.inputDense.act}, {42, 24, activation::tanh}},
      {{m.vadGru.inputs, m.vadGru.neurons, m.vadGru.act}, {24, 24, activation::relu}},
      {{m.vadOutput.inputs, m.vadOutput.neurons, m.vadOutput.act}, {24, 1, activation::sigmoid}},
      {{m.noiseGru.inputs, m.noiseGru.neurons, m.noiseGru.act}, {90, 48, activation::relu}},
      {{m.denoiseGru.inputs, m.denoiseGru.neurons, m.denoiseGru.act}, {114, 96, activation::relu}},
      {{m.denoiseOutput.inputs, m.denoiseOutput.neurons, m.denoiseOutput.act}, {96, 22, activation::sigmoid}},
  }};
  for (std::size_t i = 0; i < layers.size(); ++i) {
    SCOPED_TRACE(i);
    EXPECT_EQ(layers[i].first.inputs, layers[i].second.inputs);
    EXPECT_EQ(layers[i].first.neurons, layers[i].second.neurons);
    EXPECT_EQ(layers[i].first.act, layers[i].second.act);
  }
  // A recurrent state holds one value per neuron, so its size has to follow the model's layer.
  const networkState st;
  EXPECT_EQ(st.vadGruState.size(), std::size_t(m.vadGru.neurons));
  EXPECT_EQ(st.noiseGruState.size(), std::size_t(m.noiseGru.neurons));
  EXPECT_EQ(st.denoiseGruState.size(), std::size_t(m.denoiseGru.neurons));

  vc::test::pythonOracle py;
  std::size_t total = 0;
  for (const auto& a : modelArrays()) {
    py.input(a);
    total += a.size();
  }
  // Sum over the layers in order: 1032 + 3528 + 25 + 20016 + 60768 + 2134. The first, for example,
  // is 24 biases + 42 * 24 weights.
  EXPECT_EQ(total, 87503u);
  // The values travel as doubles and are cast back to int8 before hashing, so the digest covers
  // the original bytes.
  const auto digest = py.run(
      "import hashlib\n"
      "h = hashlib.sha256()\n"
      "for i in range(15): h.update(load(i).astype(np.int8).tobytes())\n"
      "save(np.frombuffer(h.digest(), dtype=np.uint8))");
  std::string hex;
  for (double b : digest) {
    // Two digits and the terminating zero; %02x keeps a leading zero, so byte 10 becomes "0a".
    char two[3];
    std::snprintf(two, sizeof two, "%02x", static_cast<unsigned>(b));
    hex += two;
  }
  EXPECT_EQ(hex, denoiseModelSha256);
}

// Fetches the package with npm; skipped where it cannot be fetched.
TEST(denoiseNetwork, committedModelMatchesThePublishedPackage) {
  // system returns a wait status, not the exit code. Exit code 2 means skip, while a run that did
  // not exit normally becomes -1 and fails.
  const int rc = std::system("/usr/bin/python3 " VESTA_SOURCE_DIR "/tools/rnnoiseModel.py --check");
  const int status = WIFEXITED(rc) ? WEXITSTATUS(rc) : -1;
  if (status == 2) GTEST_SKIP() << "@jitsi/rnnoise-wasm@0.2.1 could not be fetched";
  EXPECT_EQ(status, 0);
}

TEST(denoiseNetwork, activationsStayCloseToTanhAndTheLogistic) {
  double tanhErr = 0, sigmoidErr = 0;
  // The sweep goes past ±8, where the exact checks below expect tanhApprox to have reached ±1.
  // Rounding in the step is harmless because both sides use the same x.
  for (float x = -12.0f; x <= 12.0f; x += 0.001f) {
    tanhErr = std::max(tanhErr, std::abs(double(tanhApprox(x)) - std::tanh(double(x))));
    sigmoidErr = std::max(sigmoidErr, std::abs(double(sigmoidApprox(x)) - 1 / (1 + std::exp(-double(x)))));
  }
  EXPECT_LT(tanhErr, 1e-4);
  EXPECT_LT(sigmoidErr, 1e-4);
  EXPECT_EQ(tanhApprox(8.0f), 1.0f);
  EXPECT_EQ(tanhApprox(-8.0f), -1.0f);
  EXPECT_EQ(tanhApprox(INFINITY), 1.0f);
  EXPECT_EQ(tanhApprox(NAN), 0.0f);
  EXPECT_EQ(tanhApprox(0.0f), 0.0f);
  EXPECT_EQ(sigmoidApprox(0.0f), 0.5f);
}

TEST(denoiseNetwork, matchesNumpyEvaluationOfTheSameWeightsOverTwentyFrames) {
  constexpr int frames = 20;
  std::mt19937 rng(11);
  std::normal_distribution<float> g(0.0f, 1.5f);
  std::vector<double> features;
  std::vector<double> got;
  // One state serves all the frames, and it must start at zero because the numpy loop does.
  networkState st;
  for (int f = 0; f < frames; ++f) {
    std::array<float, featureCount> x;
    for (float& v : x) {
      v = g(rng);
      features.push_back(v);
    }
    std::array<float, bandCount> gains;
    // A logistic output cannot be -1, so a value left unwritten would fail the comparison.
    float vad = -1;
    computeRnn(st, gains, vad, x);
    // Each frame adds 22 gains and then the voice value, 23 numbers, the same order in which the
    // script fills its output.
    got.insert(got.end(), gains.begin(), gains.end());
    got.push_back(vad);
  }

  vc::test::pythonOracle py;
  for (const auto& a : modelArrays()) py.input(a);
  py.input(features);
  // Sums are divided by 256 before the activation, which undoes the int8 scaling. In gru, z
  // weights the old state, so z near 1 keeps it, and r scales the old state before the candidate's
  // recurrent weights. Weight rows run over inputs and columns over neurons; array 15 is the
  // features.
  const auto want = py.run(
      "L = [load(i) for i in range(15)]\n"
      "sig = lambda x: 1 / (1 + np.exp(-x))\n"
      "relu = lambda x: np.maximum(x, 0)\n"
      "def dense(b, w, x, f): return f((b + x @ w.reshape(len(x), len(b))) / 256)\n"
      "def gru(b, w, u, x, s, f):\n"
      "    n = len(s); W = w.reshape(len(x), 3 * n); U = u.reshape(n, 3 * n)\n"
      "    a = b + x @ W\n"
      "    z = sig((a[:n] + s @ U[:, :n]) / 256)\n"
      "    r = sig((a[n:2 * n] + s @ U[:, n:2 * n]) / 256)\n"
      "    c = f((a[2 * n:] + (s * r) @ U[:, 2 * n:]) / 256)\n"
      "    return z * s + (1 - z) * c\n"
      "vs, ns, ds = np.zeros(24), np.zeros(48), np.zeros(96)\n"
      "out = []\n"
      "for x in load(15).reshape(-1, 42):\n"
      "    d = dense(L[0], L[1], x, np.tanh)\n"
      "    vs = gru(L[2], L[3], L[4], d, vs, relu)\n"
      "    vad = dense(L[5], L[6], vs, sig)\n"
      "    ns = gru(L[7], L[8], L[9], np.concatenate([d, vs, x]), ns, relu)\n"
      "    ds = gru(L[10], L[11], L[12], np.concatenate([vs, ns, x]), ds, relu)\n"
      "    out += list(dense(L[13], L[14], ds, sig)) + list(vad)\n"
      "save(out)");
  ASSERT_EQ(want.size(), got.size());
  double err = 0, spread = 0;
  for (std::size_t i = 0; i < got.size(); ++i) {
    err = std::max(err, std::abs(got[i] - want[i]));
    // Outputs lie between 0 and 1, so a spread above 0.3 means at least one went below 0.2 or
    // above 0.8.
    spread = std::max(spread, std::abs(want[i] - 0.5));
  }
  EXPECT_LT(err, 1e-4);
  EXPECT_GT(spread, 0.3) << "the outputs must vary for the comparison to mean anything";
}

}  // namespace
