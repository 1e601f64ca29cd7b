#include "platform/fftKit.h"

#include <algorithm>
#include <bit>

#include <kissfft/kissfft.hh>

namespace vc::platform {

int fftOrder(std::int64_t n) noexcept {
  if (n <= 0) return -1;
  return std::bit_width(static_cast<std::uint64_t>(n)) - 1;
}

complexFftPlan::complexFftPlan(int order)
    : order_(order),
      forward_(std::make_unique<kissfft<float>>(std::size_t(1) << order, false)),
      inverse_(std::make_unique<kissfft<float>>(std::size_t(1) << order, true)) {}

complexFftPlan::~complexFftPlan() = default;

void complexFftPlan::forward(const std::complex<float>* in, std::complex<float>* out) {
  run(*forward_, in, out);
}

void complexFftPlan::inverse(const std::complex<float>* in, std::complex<float>* out) {
  run(*inverse_, in, out);
}

void complexFftPlan::run(kissfft<float>& fft, const std::complex<float>* in,
                         std::complex<float>* out) {
  const std::size_t n = std::size_t(1) << order_;
  const bool overlap = in < out + n && out < in + n;
  if (!overlap) {
    fft.transform(in, out);
    return;
  }
  if (scratch_.size() < n) scratch_.resize(n);
  fft.transform(in, scratch_.data());
  std::copy_n(scratch_.data(), n, out);
}

}  // namespace vc::platform
