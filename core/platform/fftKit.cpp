/*
 * Runs power-of-two complex FFTs on KissFFT states that the plan allocates once, one per
 * direction. Both directions pass through run, which transforms straight into the output or, when
 * the arrays overlap, by way of scratch_. That buffer is shared, so overlapping calls on one plan
 * must not run at the same time.
 */
#include "platform/fftKit.h"

#include <kiss_fft.h>

#include <algorithm>
#include <bit>
#include <new>

namespace vc::platform {

int fftOrder(std::int64_t n) noexcept {
  if (n <= 0) return -1;
  // bit_width counts the bits up to the highest set one: 8192 gives 14 - 1 = 13, 8191 gives 13 - 1
  // = 12.
  return std::bit_width(static_cast<std::uint64_t>(n)) - 1;
}

complexFftPlan::complexFftPlan(int order)
    : order_(order),
      forward_(kiss_fft_alloc(1 << order, 0, nullptr, nullptr)),
      inverse_(kiss_fft_alloc(1 << order, 1, nullptr, nullptr)) {
  if (!forward_ || !inverse_) throw std::bad_alloc();
}

void complexFftPlan::freeState::operator()(kiss_fft_state* s) const noexcept { kiss_fft_free(s); }

complexFftPlan::~complexFftPlan() = default;

void complexFftPlan::forward(const std::complex<float>* in, std::complex<float>* out) {
  run(forward_.get(), in, out);
}

void complexFftPlan::inverse(const std::complex<float>* in, std::complex<float>* out) {
  run(inverse_.get(), in, out);
}

void complexFftPlan::run(kiss_fft_state* fft, const std::complex<float>* in,
                         std::complex<float>* out) {
  // kiss_fft_cpx is two floats, laid out as std::complex<float>.
  auto cpx = [](const std::complex<float>* p) { return reinterpret_cast<const kiss_fft_cpx*>(p); };
  const std::size_t n = std::size_t(1) << order_;
  // Partial overlap counts too: with n = 8, out = in + 4 takes the scratch path and out = in + 8
  // does not.
  const bool overlap = in < out + n && out < in + n;
  if (!overlap) {
    kiss_fft(fft, cpx(in), reinterpret_cast<kiss_fft_cpx*>(out));
    return;
  }
  // KissFFT would allocate a buffer on every in-place call; the plan keeps one instead.
  if (scratch_.size() < n) scratch_.resize(n);
  kiss_fft(fft, cpx(in), reinterpret_cast<kiss_fft_cpx*>(scratch_.data()));
  std::copy_n(scratch_.data(), n, out);
}

}  // namespace vc::platform
