#include "chain/downConverter.h"

#include <spdlog/spdlog.h>

#include <algorithm>
#include <bit>
#include <cmath>
#include <cstring>

#include "chain/halfBandTaps.h"
#include "runtime/unfusedProducts.h"

namespace vc {

namespace {

// The oscillator is renormalised and re-synchronised to the exact phase after each block of
// this many samples, so single precision neither grows its magnitude nor drifts its phase.
constexpr std::size_t mixBlock = 1024;
// Input samples that go through the whole stage chain at once: two mixer blocks, a multiple of
// every factor up to it, and small enough for every stage's buffers to stay in the first-level
// cache.
constexpr std::size_t chainBlock = 2 * mixBlock;

// The mixer and the even/odd split are written with explicit vectors of complex samples (re,
// im, re, im, ...): GCC's vectoriser turns the scalar form of a complex product into fused
// multiply-add/subtract instructions in the avx2 build whatever -ffp-contract says, and the
// three builds must give the same bits. Every lane goes through the same correctly rounded
// operations in the same order as one sample of the scalar form, so the vector width (four
// samples in the avx builds, two in the baseline, where a wider generic vector splits poorly)
// changes no result.
#ifdef __AVX__
using samples = float __attribute__((vector_size(32)));
using samplePairs = double __attribute__((vector_size(32)));
inline samples swapParts(const samples& x) { return __builtin_shufflevector(x, x, 1, 0, 3, 2, 5, 4, 7, 6); }
// The even and the odd samples of a then b, complex samples moved as 64-bit units.
inline samples evenOf(const samples& a, const samples& b) {
  return reinterpret_cast<samples>(__builtin_shufflevector(reinterpret_cast<samplePairs>(a),
                                                           reinterpret_cast<samplePairs>(b), 0, 2, 4, 6));
}
inline samples oddOf(const samples& a, const samples& b) {
  return reinterpret_cast<samples>(__builtin_shufflevector(reinterpret_cast<samplePairs>(a),
                                                           reinterpret_cast<samplePairs>(b), 1, 3, 5, 7));
}
#else
using samples = float __attribute__((vector_size(16)));
using samplePairs = double __attribute__((vector_size(16)));
inline samples swapParts(const samples& x) { return __builtin_shufflevector(x, x, 1, 0, 3, 2); }
inline samples evenOf(const samples& a, const samples& b) {
  return reinterpret_cast<samples>(__builtin_shufflevector(reinterpret_cast<samplePairs>(a),
                                                           reinterpret_cast<samplePairs>(b), 0, 2));
}
inline samples oddOf(const samples& a, const samples& b) {
  return reinterpret_cast<samples>(__builtin_shufflevector(reinterpret_cast<samplePairs>(a),
                                                           reinterpret_cast<samplePairs>(b), 1, 3));
}
#endif

// Samples per vector; vectors per group of four samples, which hold the four oscillators.
constexpr std::size_t lanes = sizeof(samples) / sizeof(complexFloat);
constexpr std::size_t perGroup = 4 / lanes;

inline samples load(const complexFloat* p) {
  samples v;
  std::memcpy(&v, p, sizeof v);
  return v;
}
inline void store(complexFloat* p, const samples& v) { std::memcpy(static_cast<void*>(p), &v, sizeof v); }

// Splits n samples (n a multiple of 2 * lanes) into their even and odd samples.
void splitEvenOdd(const complexFloat* x, std::size_t n, complexFloat* even, complexFloat* odd) {
  for (std::size_t s = 0; s < n; s += 2 * lanes) {
    const samples a = load(x + s), b = load(x + s + lanes);
    store(even + s / 2, evenOf(a, b));
    store(odd + s / 2, oddOf(a, b));
  }
}

// The trigonometry of one phase step, the same for every block of a call.
struct turns {
  // e^{j k phaseStep} for the four oscillators of a group, a sample apart.
  float firstRe[4], firstIm[4];
  // e^{j 4 phaseStep}, laid out to turn the oscillators (below) in one multiply-add each.
  samples groupRe, groupImAlternating, groupImAlternatingNeg;
  // e^{j phaseStep}, for the samples short of a group.
  float oneRe, oneIm;
  // e^{j mixBlock phaseStep}, the exact advance over a whole block.
  double phaseStep, blockRe, blockIm;

  explicit turns(double phaseStep_) : phaseStep(phaseStep_) {
    for (int k = 0; k < 4; ++k) {
      const double a = phaseStep * k;
      firstRe[k] = static_cast<float>(std::cos(a));
      firstIm[k] = static_cast<float>(std::sin(a));
    }
    const float stepRe = static_cast<float>(std::cos(4 * phaseStep));
    const float stepIm = static_cast<float>(std::sin(4 * phaseStep));
    for (std::size_t l = 0; l < 2 * lanes; l += 2) {
      groupRe[l] = groupRe[l + 1] = stepRe;
      groupImAlternating[l] = stepIm;
      groupImAlternating[l + 1] = -stepIm;
      groupImAlternatingNeg[l] = -stepIm;
      groupImAlternatingNeg[l + 1] = stepIm;
    }
    oneRe = static_cast<float>(std::cos(phaseStep));
    oneIm = static_cast<float>(std::sin(phaseStep));
    const double a = phaseStep * static_cast<double>(mixBlock);
    blockRe = std::cos(a);
    blockIm = std::sin(a);
  }
};

// One block of the mixer in progress. Its four oscillators sit beside the samples they turn:
// real parts repeated (r0 r0 r1 r1 ...) and imaginary parts with alternating sign (-i0 i0 -i1
// i1 ...), so that a complex product is one multiply of the samples, one of the samples with
// their parts swapped, and one add: the real part xr r + xi (-i) is IEEE's xr r - xi i, the
// imaginary part xi r + xr i the same sum as xr i + xi r.
struct mixLane {
  const complexFloat* in;
  std::size_t n;
  std::size_t done = 0;
  // The output, or the even and odd branches of the first stage.
  complexFloat* direct;
  complexFloat* even;
  complexFloat* odd;
  complexFloat start;
  samples re[perGroup] = {}, im[perGroup] = {};

  mixLane(const complexFloat* in_, std::size_t n_, complexFloat* direct_, complexFloat* even_, complexFloat* odd_,
          complexFloat oscillator, const turns& t)
      : in(in_), n(n_), direct(direct_), even(even_), odd(odd_) {
    const float mag = std::abs(oscillator);
    start = mag > 0.0f ? oscillator / mag : complexFloat(1.0f, 0.0f);
    for (std::size_t k = 0; k < 4; ++k) {
      const float r = start.real() * t.firstRe[k] - start.imag() * t.firstIm[k];
      const float i = start.real() * t.firstIm[k] + start.imag() * t.firstRe[k];
      samples& vr = re[k / lanes];
      samples& vi = im[k / lanes];
      const std::size_t l = 2 * (k % lanes);
      vr[l] = vr[l + 1] = r;
      vi[l] = -i;
      vi[l + 1] = i;
    }
  }

  // Turns each oscillator by four steps: r' = r sr - i si, i' = r si + i sr, lane by lane.
  void turn(const turns& t) {
    for (std::size_t v = 0; v < perGroup; ++v) {
      const samples r = re[v] * t.groupRe + im[v] * t.groupImAlternating;
      im[v] = re[v] * t.groupImAlternatingNeg + im[v] * t.groupRe;
      re[v] = r;
    }
  }

  // Mixes the next eight samples.
  template <bool Direct>
  void eight(const turns& t) {
    samples y[8 / lanes];
    for (std::size_t g = 0; g < 2; ++g) {
      for (std::size_t v = 0; v < perGroup; ++v) {
        const samples x = load(in + done + 4 * g + lanes * v);
        y[g * perGroup + v] = x * re[v] + swapParts(x) * im[v];
      }
      turn(t);
    }
    if constexpr (Direct) {
      for (std::size_t v = 0; v < 8 / lanes; ++v) store(direct + done + lanes * v, y[v]);
    } else {
      for (std::size_t v = 0; v < 8 / lanes; v += 2) {
        store(even + (done + lanes * v) / 2, evenOf(y[v], y[v + 1]));
        store(odd + (done + lanes * v) / 2, oddOf(y[v], y[v + 1]));
      }
    }
    done += 8;
  }

  // Sample s of the block goes to the output, or to the even or odd branch.
  void put(std::size_t s, complexFloat v) const {
    if (direct)
      direct[s] = v;
    else if (s % 2 == 0)
      even[s / 2] = v;
    else
      odd[s / 2] = v;
  }

  // The samples short of eight: a last group of four on its oscillators, then one sample at a
  // time on the first oscillator turned a step at a time.
  void finish(const turns& t) {
    if (n - done >= 4) {
      for (std::size_t v = 0; v < perGroup; ++v) {
        const samples x = load(in + done + lanes * v);
        const samples y = x * re[v] + swapParts(x) * im[v];
        for (std::size_t l = 0; l < lanes; ++l) put(done + lanes * v + l, complexFloat(y[2 * l], y[2 * l + 1]));
      }
      turn(t);
      done += 4;
    }
    float cr = re[0][0], ci = im[0][1];
    for (; done < n; ++done) {
      const float xr = in[done].real(), xi = in[done].imag();
      put(done, complexFloat(xr * cr - xi * ci, xr * ci + xi * cr));
      const float r = cr * t.oneRe - ci * t.oneIm;
      ci = cr * t.oneIm + ci * t.oneRe;
      cr = r;
    }
  }

  // The oscillator advanced exactly over the whole block from its renormalised start, so no
  // error accumulates from block to block; known before the block is mixed.
  complexFloat advanced(const turns& t) const {
    double ar = t.blockRe, ai = t.blockIm;
    if (n != mixBlock) {
      const double a = t.phaseStep * static_cast<double>(n);
      ar = std::cos(a);
      ai = std::sin(a);
    }
    const double sr = start.real(), si = start.imag();
    return complexFloat(static_cast<float>(unfused::differenceOfProducts(sr, ar, si, ai)),
                        static_cast<float>(unfused::differenceOfProducts(sr, ai, -si, ar)));
  }
};

// Mixes n samples (n <= chainBlock) into `direct`, or into the even and odd branches of the
// first stage. The two mixer blocks run side by side: each turn of a block's oscillators waits
// for the previous one, and the other block's work fills that wait.
template <bool Direct>
void mixChain(complexFloat& oscillator, const turns& t, const complexFloat* in, std::size_t n, complexFloat* direct,
              complexFloat* even, complexFloat* odd) {
  mixLane a(in, std::min(n, mixBlock), direct, even, odd, oscillator, t);
  oscillator = a.advanced(t);
  if (n <= mixBlock) {
    while (a.n - a.done >= 8) a.template eight<Direct>(t);
    a.finish(t);
    return;
  }
  mixLane b(in + mixBlock, n - mixBlock, Direct ? direct + mixBlock : nullptr, Direct ? nullptr : even + mixBlock / 2,
            Direct ? nullptr : odd + mixBlock / 2, oscillator, t);
  oscillator = b.advanced(t);
  while (b.n - b.done >= 8) {
    a.template eight<Direct>(t);
    b.template eight<Direct>(t);
  }
  while (a.n - a.done >= 8) a.template eight<Direct>(t);
  a.finish(t);
  b.finish(t);
}

// One half-band stage of 4K - 1 taps, on the input split into its even and odd samples so that
// every product runs over contiguous memory: output m is 0.5 odd[m] plus, for the tap t_i at
// distance 2i - 1 from the centre, t_i (even[m + K - i] + even[m + K - 1 + i]). The zero taps are
// skipped and each coefficient multiplies the sum of the two samples it meets. Element-wise
// sums and products only, so the vectoriser changes no result.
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
  complexFloat* evenInput() { return even.data() + evenHistory(); }
  complexFloat* oddInput() { return odd.data() + oddHistory(); }

  // Splits n input samples (n even) into the two branches from pair position `at` on.
  void load(const complexFloat* x, std::size_t n, std::size_t at = 0) {
    complexFloat* e = evenInput() + at;
    complexFloat* o = oddInput() + at;
    const std::size_t whole = n / (2 * lanes) * (2 * lanes);
    splitEvenOdd(x, whole, e, o);
    for (std::size_t p = whole / 2; p < n / 2; ++p) {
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
  const bool mixing = phaseStep != 0.0;
  const turns t(mixing ? phaseStep : 0.0);
  complexFloat* dst = out.data;
  for (std::size_t done = 0; done < used;) {
    const std::size_t n = std::min(block, used - done);
    const complexFloat* x = in.data + done;
    // With phaseStep exactly 0 the input passes unchanged.
    for (std::size_t m = 0; m < n; m += chainBlock) {
      const std::size_t len = std::min(chainBlock, n - m);
      if (stages_.empty()) {
        if (mixing)
          mixChain<true>(oscillator, t, x + m, len, dst + m, nullptr, nullptr);
        else
          std::memmove(static_cast<void*>(dst + m), x + m, len * sizeof(complexFloat));
      } else {
        stage& first = *stages_.front();
        if (mixing)
          mixChain<false>(oscillator, t, x + m, len, nullptr, first.evenInput() + m / 2, first.oddInput() + m / 2);
        else
          first.load(x + m, len, m / 2);
      }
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
