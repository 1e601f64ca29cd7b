// Complex single-precision FFTs of power-of-two sizes: the small part of a vendor
// signal-processing kit that the engine used on Windows, made here on KissFFT (its C transform).
#pragma once

#include <complex>
#include <cstdint>
#include <memory>
#include <vector>

struct kiss_fft_state;

namespace vc::platform {

// The order (floor of log2) of n, by integer arithmetic: a single-precision logarithm rounds
// some exact powers of two (8192, 32768) down by one. -1 for n of 0 or less.
int fftOrder(std::int64_t n) noexcept;

// Largest order a plan is made for: 2^27 points, the largest complex transform the vendor kit
// offered.
inline constexpr int fftMaxOrder = 27;

// One transform size, both directions. Unscaled: forward then inverse multiplies by the size.
// Forward is X[k] = sum x[j] e^(-2 pi i jk/n), inverse x[j] = sum X[k] e^(+2 pi i jk/n).
class complexFftPlan {
 public:
  explicit complexFftPlan(int order);
  ~complexFftPlan();
  complexFftPlan(const complexFftPlan&) = delete;
  complexFftPlan& operator=(const complexFftPlan&) = delete;

  int order() const noexcept { return order_; }
  std::int64_t size() const noexcept { return std::int64_t(1) << order_; }

  // size() elements from in to out; in and out may be the same array.
  void forward(const std::complex<float>* in, std::complex<float>* out);
  void inverse(const std::complex<float>* in, std::complex<float>* out);

 private:
  void run(kiss_fft_state* fft, const std::complex<float>* in, std::complex<float>* out);

  struct freeState {
    void operator()(kiss_fft_state* s) const noexcept;
  };

  int order_;
  // KissFFT's C transform: about a third faster than its class template on the same sizes.
  std::unique_ptr<kiss_fft_state, freeState> forward_;
  std::unique_ptr<kiss_fft_state, freeState> inverse_;
  // Output of an in-place call, copied to the destination afterwards.
  std::vector<std::complex<float>> scratch_;
};

}  // namespace vc::platform
