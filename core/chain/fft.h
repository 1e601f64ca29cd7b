// The engine's FFTs, single precision and unscaled in both directions:
//   forward  X[k] = sum over j of x[j] e^(-2 pi i jk/n)
//   inverse  x[j] = sum over k of X[k] e^(+2 pi i jk/n)
// so a forward transform followed by an inverse multiplies a signal by n.
//
// Complex transforms take power-of-two sizes (a request for another size transforms the largest
// power of two below it) up to 2^27 points. Real-input transforms take 2N samples of any even
// count up to 2^28. Each size runs on FFmpeg's av_tx where it has a fast transform for it, and
// on KissFFT otherwise.
//
// Arrays need no particular alignment: av_tx wants its input and output aligned to the widest
// vector of the processor (av_cpu_max_align, 64 bytes with AVX-512), and a plan copies through
// aligned storage of its own when the caller's arrays are not. An array from fftArray() meets
// the alignment, so a hot caller pays no copy.
//
// Plans belong to threads: each thread keeps its own in a small cache (the least recently used
// goes when it is full), and a plan is only ever run by one thread at a time.
#pragma once

#include <cstdint>
#include <memory>
#include <vector>

#include "runtime/buff.h"

namespace vc {

// Largest complex transform: 2^27 points.
inline constexpr int fftMaxOrder = 27;

// The order (floor of log2) of n, by integer arithmetic: a single-precision logarithm rounds
// some exact powers of two (8192, 32768) down by one. -1 for n of 0 or less.
int fftOrder(std::int64_t n) noexcept;

// n complex elements whose data meets the transforms' alignment (a view into a slightly larger
// allocation), not initialised.
buff<complexFloat> fftArray(std::uint64_t n);

// The transforms behind the plans: av_tx or KissFFT.
class complexFftEngine;
class realFftEngine;

// Both directions of one power-of-two size.
class complexFftPlan {
 public:
  explicit complexFftPlan(int order);
  ~complexFftPlan();
  complexFftPlan(const complexFftPlan&) = delete;
  complexFftPlan& operator=(const complexFftPlan&) = delete;

  int order() const noexcept { return order_; }
  std::int64_t size() const noexcept { return std::int64_t(1) << order_; }

  // size() elements from in to out; in and out may be the same array or overlap.
  void forward(const complexFloat* in, complexFloat* out);
  void inverse(const complexFloat* in, complexFloat* out);

 private:
  std::unique_ptr<complexFftEngine> engine_;
  int order_;
};

// The forward transform of 2N real samples.
class realFftPlan {
 public:
  explicit realFftPlan(int points);
  ~realFftPlan();
  realFftPlan(const realFftPlan&) = delete;
  realFftPlan& operator=(const realFftPlan&) = delete;

  // N: complex elements written, half the real samples read.
  int points() const noexcept { return points_; }

  // Reads 2N samples from in and writes N elements to out: element 0 holds X[0] in its real
  // part and the Nyquist bin X[N] in its imaginary part, element k (1 <= k < N) holds X[k].
  // in and out may overlap.
  void forward(const float* in, complexFloat* out);

 private:
  std::unique_ptr<realFftEngine> engine_;
  int points_;
};

// Plans alive in the process, cached or held by callers: what the cache bound is checked by.
std::int64_t liveFftPlans() noexcept;

// The calling thread's plans. Sizes that share a transform share a plan (every complex size
// from 2^k to 2^(k+1) - 1 is one plan of 2^k points). Each kind keeps at most maxPlans plans
// and maxPoints points between them, dropping the least recently used first; the plan just
// asked for is always kept. A dropped plan lives on while a caller holds it.
class fftPlanCache {
 public:
  static constexpr std::size_t maxPlans = 16;
  static constexpr std::int64_t maxPoints = std::int64_t(1) << 22;

  static fftPlanCache& thisThread();

  // Null for n of 0 or less and beyond 2^fftMaxOrder points.
  std::shared_ptr<complexFftPlan> complex(std::int64_t n);
  // N complex points, 2N real samples; null for N of 0 or less and beyond 2^fftMaxOrder.
  std::shared_ptr<realFftPlan> real(std::int64_t points);

  std::size_t complexPlans() const noexcept { return complex_.size(); }
  std::size_t realPlans() const noexcept { return real_.size(); }

 private:
  template <class Plan>
  struct entry {
    std::int64_t key;
    std::int64_t points;
    std::uint64_t lastUse;
    std::shared_ptr<Plan> plan;
  };
  template <class Plan, class Make>
  std::shared_ptr<Plan> find(std::vector<entry<Plan>>& entries, std::int64_t key,
                             std::int64_t points, Make make);

  std::vector<entry<complexFftPlan>> complex_;
  std::vector<entry<realFftPlan>> real_;
  std::uint64_t uses_ = 0;
};

// A caller's complex plan of one size, kept so that its hot path makes no cache lookup. When
// the caller runs on another thread than the one the plan came from (an executor moves between
// pool workers), the hold takes that thread's plan instead, so threads never share one.
class heldComplexPlan {
 public:
  heldComplexPlan() = default;
  explicit heldComplexPlan(std::int64_t n);

  // Null when the size has no plan.
  complexFftPlan* get();

 private:
  std::shared_ptr<complexFftPlan> plan_;
  const fftPlanCache* owner_ = nullptr;
  std::int64_t size_ = 0;
};

// Transform of in (its first 2^order elements for a size that is not a power of two) into out,
// which may be in itself. Returns a buff sharing out; an empty buff, with nothing written, when
// in is empty or out is shorter than the transform (logged).
buff<complexFloat> fftForward(buff<complexFloat> in, buff<complexFloat> out);
buff<complexFloat> fftInverse(buff<complexFloat> in, buff<complexFloat> out);

// The same into a new buff of in's count; elements past the transform are zero.
buff<complexFloat> fftForwardNew(buff<complexFloat> in);
buff<complexFloat> fftInverseNew(buff<complexFloat> in);

// Forward transform of 2N real samples (N = in's count / 2; an odd last sample is not used),
// packed as realFftPlan::forward writes it. Elements from N on are not touched. Returns a buff
// sharing out; an empty buff, with nothing written, when N is 0 or out holds fewer than N
// elements (logged).
buff<complexFloat> forwardRealFft(buff<float> in, buff<complexFloat> out);

// forwardRealFft into a new buff of in's count (elements from N on are not written).
buff<complexFloat> realFft(buff<float> in);

}  // namespace vc
