#include "chain/downConverter.h"

#include <spdlog/spdlog.h>

#include <algorithm>
#include <bit>
#include <cmath>

#include "chain/halfBandTaps.h"

namespace vc {

namespace {

// The oscillator is renormalised and re-synchronised to the exact phase after each block of
// this many samples, so single precision neither grows its magnitude nor drifts its phase.
constexpr std::size_t mixBlock = 1024;
// Input samples that go through the whole stage chain at once; a multiple of every factor up
// to it, and small enough for every stage's buffers to stay in the first-level cache.
constexpr std::size_t chainBlock = 2048;

// One half-band stage of 4K - 1 taps, on the input split into its even and odd samples so that
// every product runs over contiguous memory: output m is 0.5 odd[m] plus, for the tap t_i at
// distance 2i - 1 from the centre, t_i (even[m + K - i] + even[m + K - 1 + i]). The zero taps are
// skipped and each coefficient multiplies the sum of the two samples it meets.
template <int K>
void halfBandKernel(const float* taps, const complexFloat* evenSamples,
                    const complexFloat* oddSamples, complexFloat* out, std::size_t n) {
  const auto* e = reinterpret_cast<const float*>(evenSamples);
  const auto* o = reinterpret_cast<const float*>(oddSamples);
  auto* y = reinterpret_cast<float*>(out);
  float t[K];
  for (int i = 0; i < K; ++i) t[i] = taps[i];
  // Real and imaginary parts are filtered alike, so the loop runs over floats.
  for (std::size_t f = 0; f < 2 * n; ++f) {
    float acc = 0.5f * o[f];
    for (int i = 1; i <= K; ++i) acc += t[i - 1] * (e[f + 2 * (K - i)] + e[f + 2 * (K - 1 + i)]);
    y[f] = acc;
  }
}

}  // namespace

struct downConverter::stage {
  const float* taps;
  int K;
  void (*kernel)(const float*, const complexFloat*, const complexFloat*, complexFloat*,
                 std::size_t);
  // History first (2K - 1 even samples, K odd ones), then the samples of the current block.
  std::vector<complexFloat> even;
  std::vector<complexFloat> odd;

  template <std::size_t K_>
  stage(const std::array<float, K_>& t, std::size_t maxInput)
      : taps(t.data()),
        K(static_cast<int>(K_)),
        kernel(&halfBandKernel<static_cast<int>(K_)>),
        even(evenHistory() + maxInput / 2, complexFloat(0.0f, 0.0f)),
        odd(oddHistory() + maxInput / 2, complexFloat(0.0f, 0.0f)) {}

  std::size_t evenHistory() const { return static_cast<std::size_t>(2 * K - 1); }
  std::size_t oddHistory() const { return static_cast<std::size_t>(K); }

  // Splits n input samples into the two branches.
  void load(const complexFloat* x, std::size_t n) {
    complexFloat* e = even.data() + evenHistory();
    complexFloat* o = odd.data() + oddHistory();
    for (std::size_t p = 0; p < n / 2; ++p) {
      e[p] = x[2 * p];
      o[p] = x[2 * p + 1];
    }
  }

  // Filters the n input samples loaded into the branches into n / 2 outputs and keeps the
  // newest samples as history for the next block.
  void filter(std::size_t n, complexFloat* out) {
    const std::size_t pairs = n / 2;
    kernel(taps, even.data(), odd.data(), out, pairs);
    std::copy(even.begin() + static_cast<std::ptrdiff_t>(pairs),
              even.begin() + static_cast<std::ptrdiff_t>(pairs + evenHistory()), even.begin());
    std::copy(odd.begin() + static_cast<std::ptrdiff_t>(pairs),
              odd.begin() + static_cast<std::ptrdiff_t>(pairs + oddHistory()), odd.begin());
  }
};

downConverter::downConverter() = default;
downConverter::~downConverter() = default;
downConverter::downConverter(downConverter&&) noexcept = default;
downConverter& downConverter::operator=(downConverter&&) noexcept = default;

void downConverter::rebuild(std::int32_t D) {
  stages_.clear();
  const int k = std::countr_zero(static_cast<std::uint32_t>(D));
  std::size_t input = std::max<std::size_t>(chainBlock, static_cast<std::size_t>(D));
  auto add = [&](const auto& taps) {
    stages_.push_back(std::make_unique<stage>(taps, input));
    input /= 2;
  };
  // The short filters work at the high rates, where the signal wanted is a small fraction of
  // the band; the long one makes the final cut.
  if (k >= 3)
    for (int i = 0; i < k - 2; ++i) add(halfBandTaps::halfBand11);
  if (k >= 2) add(halfBandTaps::halfBand19);
  if (k >= 1) add(halfBandTaps::halfBand39);
  between_.assign(std::max<std::size_t>(chainBlock, static_cast<std::size_t>(D)) / 2,
                  complexFloat(0.0f, 0.0f));
  decimation = D;
}

// a*b - c*d, kept out of line: GCC 12 pairs the two halves of a complex product into a fused
// vfmaddsub in the avx2 build at some optimisation levels, whatever -ffp-contract says, and the
// three builds must give the same bits.
[[gnu::noinline]] static double differenceOfProducts(double a, double b, double c, double d) {
  return a * b - c * d;
}

void downConverter::mix(double phaseStep, const complexFloat* in, std::size_t n, std::size_t at,
                        complexFloat* direct) {
  complexFloat* e = nullptr;
  complexFloat* o = nullptr;
  if (!direct) {
    stage& first = *stages_.front();
    e = first.even.data() + first.evenHistory() + at;
    o = first.odd.data() + first.oddHistory() + at;
  }
  // Sample s of the block goes to the output, or to the even or odd branch of the first stage.
  auto put = [&](std::size_t s, float re, float im) {
    complexFloat v(re, im);
    if (direct)
      direct[s] = v;
    else if (s % 2 == 0)
      e[s / 2] = v;
    else
      o[s / 2] = v;
  };
  if (phaseStep == 0.0) {
    for (std::size_t s = 0; s < n; ++s) put(s, in[s].real(), in[s].imag());
    return;
  }
  const float mag = std::abs(oscillator);
  const complexFloat start = mag > 0.0f ? oscillator / mag : complexFloat(1.0f, 0.0f);
  // Four oscillators a sample apart, each turned by four steps per group.
  float oscR[4], oscI[4];
  for (int k = 0; k < 4; ++k) {
    const double a = phaseStep * k;
    const float cr = static_cast<float>(std::cos(a)), ci = static_cast<float>(std::sin(a));
    oscR[k] = start.real() * cr - start.imag() * ci;
    oscI[k] = start.real() * ci + start.imag() * cr;
  }
  const float stepR = static_cast<float>(std::cos(4 * phaseStep));
  const float stepI = static_cast<float>(std::sin(4 * phaseStep));
  const std::size_t groups = n / 4;
  for (std::size_t g = 0; g < groups; ++g) {
    float yr[4], yi[4];
    for (int k = 0; k < 4; ++k) {
      const float xr = in[4 * g + k].real(), xi = in[4 * g + k].imag();
      yr[k] = xr * oscR[k] - xi * oscI[k];
      yi[k] = xr * oscI[k] + xi * oscR[k];
      const float r = oscR[k] * stepR - oscI[k] * stepI;
      oscI[k] = oscR[k] * stepI + oscI[k] * stepR;
      oscR[k] = r;
    }
    if (direct) {
      for (int k = 0; k < 4; ++k) direct[4 * g + k] = complexFloat(yr[k], yi[k]);
    } else {
      e[2 * g] = complexFloat(yr[0], yi[0]);
      o[2 * g] = complexFloat(yr[1], yi[1]);
      e[2 * g + 1] = complexFloat(yr[2], yi[2]);
      o[2 * g + 1] = complexFloat(yr[3], yi[3]);
    }
  }
  // The last samples turn one step at a time.
  float cr = oscR[0], ci = oscI[0];
  const float oneR = static_cast<float>(std::cos(phaseStep));
  const float oneI = static_cast<float>(std::sin(phaseStep));
  for (std::size_t s = 4 * groups; s < n; ++s) {
    const float xr = in[s].real(), xi = in[s].imag();
    put(s, xr * cr - xi * ci, xr * ci + xi * cr);
    const float r = cr * oneR - ci * oneI;
    ci = cr * oneI + ci * oneR;
    cr = r;
  }
  // Exact advance over the whole block, so no error accumulates from block to block.
  const double a = phaseStep * static_cast<double>(n);
  const double sr = start.real(), si = start.imag(), ar = std::cos(a), ai = std::sin(a);
  oscillator = complexFloat(static_cast<float>(differenceOfProducts(sr, ar, si, ai)),
                            static_cast<float>(differenceOfProducts(sr, ai, -si, ar)));
}

std::int64_t downConverter::run(double phaseStep, std::int32_t D, const buff<complexFloat>& in,
                                const buff<complexFloat>& out) {
  if (D <= 0 || !std::has_single_bit(static_cast<std::uint32_t>(D))) {
    spdlog::error("downConverter decimation {} is not a power of two", D);
    return 0;
  }
  const std::uint64_t produced = in.count / static_cast<std::uint64_t>(D);
  if (out.count < produced) {
    spdlog::error("downConverter output too small {} < {}", out.count, produced);
    return 0;
  }
  if (D != decimation) rebuild(D);
  const std::size_t used = produced * static_cast<std::size_t>(D);
  const std::size_t block = std::max<std::size_t>(chainBlock, static_cast<std::size_t>(D));
  complexFloat* dst = out.data;
  for (std::size_t done = 0; done < used;) {
    const std::size_t n = std::min(block, used - done);
    for (std::size_t m = 0; m < n; m += mixBlock) {
      const std::size_t len = std::min(mixBlock, n - m);
      mix(phaseStep, in.data + done + m, len, m / 2, stages_.empty() ? dst + m : nullptr);
    }
    std::size_t count = n;
    for (std::size_t s = 0; s < stages_.size(); ++s) {
      const bool last = s + 1 == stages_.size();
      complexFloat* target = last ? dst : between_.data();
      if (s > 0) stages_[s]->load(between_.data(), count);
      stages_[s]->filter(count, target);
      count /= 2;
    }
    dst += n / static_cast<std::size_t>(D);
    done += n;
  }
  return static_cast<std::int64_t>(produced);
}

}  // namespace vc
