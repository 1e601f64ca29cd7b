#include "chain/fft.h"

#include <spdlog/spdlog.h>

#include <algorithm>
#include <kissfft/kissfft.hh>
#include <memory>
#include <unordered_map>
#include <vector>

namespace vc {

namespace {

// Plans live as long as their thread; the pool's workers live until the process ends.
thread_local std::unordered_map<int, std::unique_ptr<platform::complexFftPlan>> complexPlans;
thread_local std::unordered_map<int, std::unique_ptr<kissfft<float>>> realPlans;
// Output of a real transform whose destination overlaps its source.
thread_local std::vector<complexFloat> realScratch;

enum class direction { forward, inverse };

buff<complexFloat> transform(direction dir, const buff<complexFloat>& in,
                             const buff<complexFloat>& out) {
  platform::complexFftPlan* plan = ippPlanCache(static_cast<std::int32_t>(in.count));
  if (!plan) return {};
  const auto n = static_cast<std::uint64_t>(plan->size());
  if (out.count < n) {
    spdlog::error("fft output too small {} < {}", out.count, n);
    return {};
  }
  if (dir == direction::forward)
    plan->forward(in.data, out.data);
  else
    plan->inverse(in.data, out.data);
  return out;
}

buff<complexFloat> transformNew(direction dir, const buff<complexFloat>& in) {
  buff<complexFloat> out(in.count);
  if (transform(dir, in, out).empty()) return {};
  const auto n =
      static_cast<std::uint64_t>(ippPlanCache(static_cast<std::int32_t>(in.count))->size());
  std::fill(out.data + n, out.data + out.count, complexFloat(0.0f, 0.0f));
  return out;
}

}  // namespace

platform::complexFftPlan* ippPlanCache(int n) {
  const int order = platform::fftOrder(n);
  if (order < 0 || order > platform::fftMaxOrder) return nullptr;
  auto& plan = complexPlans[n];
  if (!plan) plan = std::make_unique<platform::complexFftPlan>(order);
  return plan.get();
}

kissfft<float>* fftPlanCache(int n) {
  if (n <= 0 || n > (1 << platform::fftMaxOrder)) return nullptr;
  auto& plan = realPlans[n];
  if (!plan) plan = std::make_unique<kissfft<float>>(static_cast<std::size_t>(n), false);
  return plan.get();
}

buff<complexFloat> fftForward(buff<complexFloat> in, buff<complexFloat> out) {
  return transform(direction::forward, in, out);
}

buff<complexFloat> fftInverse(buff<complexFloat> in, buff<complexFloat> out) {
  return transform(direction::inverse, in, out);
}

buff<complexFloat> fftForwardNew(buff<complexFloat> in) {
  return transformNew(direction::forward, in);
}

buff<complexFloat> fftInverseNew(buff<complexFloat> in) {
  return transformNew(direction::inverse, in);
}

buff<complexFloat> forwardRealFft(buff<float> in, buff<complexFloat> out) {
  const std::uint64_t half = in.count / 2;
  if (half == 0 || half > std::uint64_t(1) << platform::fftMaxOrder) return {};
  if (out.count < half) {
    spdlog::error("fft output too small {} < {}", out.count, half);
    return {};
  }
  kissfft<float>* plan = fftPlanCache(static_cast<int>(half));
  const auto* src = reinterpret_cast<const unsigned char*>(in.data);
  const auto* dst = reinterpret_cast<const unsigned char*>(out.data);
  const std::uint64_t bytes = half * sizeof(complexFloat);
  // KissFFT reads its input while it writes its output, so an output that overlaps the input
  // is produced aside and copied.
  if (src < dst + bytes && dst < src + bytes) {
    if (realScratch.size() < half) realScratch.resize(half);
    plan->transform_real(in.data, realScratch.data());
    std::copy_n(realScratch.data(), half, out.data);
  } else {
    plan->transform_real(in.data, out.data);
  }
  return out;
}

buff<complexFloat> realFft(buff<float> in) {
  buff<complexFloat> out(in.count);
  forwardRealFft(in, out);
  return out;
}

}  // namespace vc
