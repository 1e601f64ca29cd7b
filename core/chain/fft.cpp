#include "chain/fft.h"

#include <spdlog/spdlog.h>

#include <algorithm>
#include <atomic>
#include <bit>
#include <cstring>
#include <kissfft/kissfft.hh>
#include <new>

extern "C" {
#include <kiss_fft.h>
#include <libavutil/cpu.h>
#include <libavutil/tx.h>
}

namespace vc {

namespace {

// The widest alignment av_cpu_max_align() asks for on x86 (AVX-512); fftArray and the plans'
// own storage use it whatever the processor.
constexpr std::size_t storageAlignment = 64;

// av_tx runs a power of two of up to 2^17 points, and 3, 5, 7, 9 or 15 times such a power, on
// its vector kernels. Any other length it takes with an O(n^2) transform (1875 points: 70 ms
// against KissFFT's 35 us), so those lengths stay on KissFFT.
constexpr int avTxMaxOrder = 17;

bool avTxFast(std::int64_t n) {
  if (n < 2) return false;
  const int twos = std::countr_zero(static_cast<std::uint64_t>(n));
  const std::int64_t odd = n >> twos;
  const bool factorOk = odd == 1 || odd == 3 || odd == 5 || odd == 7 || odd == 9 || odd == 15;
  return factorOk && twos >= 1 && twos <= avTxMaxOrder;
}

bool aligned(const void* p) {
  static const std::size_t alignment = av_cpu_max_align();
  return reinterpret_cast<std::uintptr_t>(p) % alignment == 0;
}

bool overlaps(const void* a, const void* b, std::size_t bytes) {
  const auto x = reinterpret_cast<std::uintptr_t>(a), y = reinterpret_cast<std::uintptr_t>(b);
  return x < y + bytes && y < x + bytes;
}

std::atomic<std::int64_t> livePlans{0};

// Storage for n elements of T on a storageAlignment boundary, made on first use; a plan asks
// for the same n on every call.
template <class T>
class alignedStorage {
 public:
  alignedStorage() = default;
  alignedStorage(const alignedStorage&) = delete;
  alignedStorage& operator=(const alignedStorage&) = delete;
  ~alignedStorage() {
    if (data_) ::operator delete[](data_, std::align_val_t(storageAlignment));
  }
  T* get(std::size_t n) {
    if (!data_)
      data_ = static_cast<T*>(::operator new[](n * sizeof(T), std::align_val_t(storageAlignment)));
    return data_;
  }

 private:
  T* data_ = nullptr;
};

// One av_tx transform, unscaled; context stays null when av_tx refuses the length.
struct avTxContext {
  AVTXContext* context = nullptr;
  av_tx_fn run = nullptr;

  avTxContext(AVTXType type, bool inverse, int length) {
    const float scale = 1.0f;
    if (av_tx_init(&context, &run, type, inverse ? 1 : 0, length, &scale, 0) < 0) context = nullptr;
  }
  ~avTxContext() { av_tx_uninit(&context); }
  avTxContext(const avTxContext&) = delete;
  avTxContext& operator=(const avTxContext&) = delete;
};

struct kissState {
  kiss_fft_state* state;
  kissState(int n, bool inverse) : state(kiss_fft_alloc(n, inverse ? 1 : 0, nullptr, nullptr)) {
    if (!state) throw std::bad_alloc();
  }
  ~kissState() { kiss_fft_free(state); }
  kissState(const kissState&) = delete;
  kissState& operator=(const kissState&) = delete;
};

}  // namespace

int fftOrder(std::int64_t n) noexcept {
  if (n <= 0) return -1;
  return std::bit_width(static_cast<std::uint64_t>(n)) - 1;
}

buff<complexFloat> fftArray(std::uint64_t n) {
  constexpr std::uint64_t spare = storageAlignment / sizeof(complexFloat);
  if (n == 0) return {};
  buff<complexFloat> whole(n + spare);
  const auto address = reinterpret_cast<std::uintptr_t>(whole.data);
  const std::uint64_t offset =
      (storageAlignment - address % storageAlignment) % storageAlignment / sizeof(complexFloat);
  return buff<complexFloat>::slice(whole, offset, n);
}

// ---- complex plans ----

class complexFftEngine {
 public:
  virtual ~complexFftEngine() = default;
  virtual void run(bool inverse, const complexFloat* in, complexFloat* out) = 0;
};

namespace {

class avTxComplex final : public complexFftEngine {
 public:
  explicit avTxComplex(int n)
      : n_(static_cast<std::size_t>(n)),
        forward_(AV_TX_FLOAT_FFT, false, n),
        inverse_(AV_TX_FLOAT_FFT, true, n) {}

  bool ready() const noexcept { return forward_.context && inverse_.context; }

  void run(bool inverse, const complexFloat* in, complexFloat* out) override {
    const avTxContext& tx = inverse ? inverse_ : forward_;
    const std::size_t bytes = n_ * sizeof(complexFloat);
    // Out of place on aligned arrays only; anything else goes through the plan's storage. The
    // in-place variant of av_tx takes about twice the time of a copy and an out-of-place run.
    // av_tx takes its input as mutable, but its out-of-place transforms only read it.
    auto* src = const_cast<complexFloat*>(in);
    if (!aligned(in)) {
      src = input_.get(n_);
      std::memcpy(src, in, bytes);
    }
    if (aligned(out) && !overlaps(src, out, bytes)) {
      tx.run(tx.context, out, src, sizeof(AVComplexFloat));
      return;
    }
    complexFloat* result = output_.get(n_);
    tx.run(tx.context, result, src, sizeof(AVComplexFloat));
    std::memcpy(static_cast<void*>(out), result, bytes);
  }

 private:
  std::size_t n_;
  avTxContext forward_;
  avTxContext inverse_;
  alignedStorage<complexFloat> input_;
  alignedStorage<complexFloat> output_;
};

// Sizes av_tx has no fast transform for: 1 point, and 2^18 to 2^27.
class kissComplex final : public complexFftEngine {
 public:
  explicit kissComplex(int n)
      : n_(static_cast<std::size_t>(n)), forward_(n, false), inverse_(n, true) {}

  void run(bool inverse, const complexFloat* in, complexFloat* out) override {
    // kiss_fft_cpx is two floats, laid out as std::complex<float>.
    const auto* src = reinterpret_cast<const kiss_fft_cpx*>(in);
    kiss_fft_state* state = inverse ? inverse_.state : forward_.state;
    const std::size_t bytes = n_ * sizeof(complexFloat);
    if (!overlaps(in, out, bytes)) {
      kiss_fft(state, src, reinterpret_cast<kiss_fft_cpx*>(out));
      return;
    }
    // KissFFT would allocate a buffer on every in-place call; the plan keeps one instead.
    complexFloat* result = output_.get(n_);
    kiss_fft(state, src, reinterpret_cast<kiss_fft_cpx*>(result));
    std::memcpy(static_cast<void*>(out), result, bytes);
  }

 private:
  std::size_t n_;
  kissState forward_;
  kissState inverse_;
  alignedStorage<complexFloat> output_;
};

}  // namespace

complexFftPlan::complexFftPlan(int order) : order_(order) {
  const int n = 1 << order;
  if (avTxFast(n)) {
    auto tx = std::make_unique<avTxComplex>(n);
    if (tx->ready()) engine_ = std::move(tx);
  }
  if (!engine_) engine_ = std::make_unique<kissComplex>(n);
  ++livePlans;
}

complexFftPlan::~complexFftPlan() { --livePlans; }

void complexFftPlan::forward(const complexFloat* in, complexFloat* out) {
  engine_->run(false, in, out);
}

void complexFftPlan::inverse(const complexFloat* in, complexFloat* out) {
  engine_->run(true, in, out);
}

// ---- real plans ----

class realFftEngine {
 public:
  virtual ~realFftEngine() = default;
  virtual void run(const float* in, complexFloat* out) = 0;
};

namespace {

// av_tx writes N + 1 bins with the Nyquist bin on its own; they are packed into N elements.
class avTxReal final : public realFftEngine {
 public:
  explicit avTxReal(int points)
      : n_(static_cast<std::size_t>(points)), tx_(AV_TX_FLOAT_RDFT, false, 2 * points) {}

  bool ready() const noexcept { return tx_.context != nullptr; }

  void run(const float* in, complexFloat* out) override {
    // The forward real transform only reads its input, whatever av_tx's signature says.
    auto* src = const_cast<float*>(in);
    if (!aligned(in)) {
      src = input_.get(2 * n_);
      std::memcpy(src, in, 2 * n_ * sizeof(float));
    }
    complexFloat* bins = bins_.get(n_ + 1);
    tx_.run(tx_.context, bins, src, sizeof(float));
    bins[0] = complexFloat(bins[0].real(), bins[n_].real());
    std::memcpy(static_cast<void*>(out), bins, n_ * sizeof(complexFloat));
  }

 private:
  std::size_t n_;
  avTxContext tx_;
  alignedStorage<float> input_;
  alignedStorage<complexFloat> bins_;
};

class kissReal final : public realFftEngine {
 public:
  explicit kissReal(int points) : n_(static_cast<std::size_t>(points)), fft_(n_, false) {}

  void run(const float* in, complexFloat* out) override {
    const std::size_t bytes = n_ * sizeof(complexFloat);
    // KissFFT reads its input while it writes its output, so an output that overlaps the input
    // is produced aside and copied.
    if (!overlaps(in, out, bytes)) {
      fft_.transform_real(in, out);
      return;
    }
    complexFloat* result = output_.get(n_);
    fft_.transform_real(in, result);
    std::memcpy(static_cast<void*>(out), result, bytes);
  }

 private:
  std::size_t n_;
  kissfft<float> fft_;
  alignedStorage<complexFloat> output_;
};

}  // namespace

realFftPlan::realFftPlan(int points) : points_(points) {
  if (avTxFast(points)) {
    auto tx = std::make_unique<avTxReal>(points);
    if (tx->ready()) engine_ = std::move(tx);
  }
  if (!engine_) engine_ = std::make_unique<kissReal>(points);
  ++livePlans;
}

realFftPlan::~realFftPlan() { --livePlans; }

void realFftPlan::forward(const float* in, complexFloat* out) { engine_->run(in, out); }

std::int64_t liveFftPlans() noexcept { return livePlans.load(); }

// ---- the per-thread cache ----

fftPlanCache& fftPlanCache::thisThread() {
  thread_local fftPlanCache cache;
  return cache;
}

template <class Plan, class Make>
std::shared_ptr<Plan> fftPlanCache::find(std::vector<entry<Plan>>& entries, std::int64_t key,
                                         std::int64_t points, Make make) {
  ++uses_;
  for (auto& e : entries)
    if (e.key == key) {
      e.lastUse = uses_;
      return e.plan;
    }
  entries.push_back({key, points, uses_, make()});
  std::shared_ptr<Plan> plan = entries.back().plan;
  auto total = [&] {
    std::int64_t sum = 0;
    for (const auto& e : entries) sum += e.points;
    return sum;
  };
  while (entries.size() > 1 && (entries.size() > maxPlans || total() > maxPoints)) {
    // The new entry has the latest use, so it is never the one dropped.
    auto oldest = std::min_element(entries.begin(), entries.end(),
                                   [](const auto& a, const auto& b) { return a.lastUse < b.lastUse; });
    entries.erase(oldest);
  }
  return plan;
}

std::shared_ptr<complexFftPlan> fftPlanCache::complex(std::int64_t n) {
  const int order = fftOrder(n);
  if (order < 0 || order > fftMaxOrder) return nullptr;
  return find(complex_, order, std::int64_t(1) << order,
              [&] { return std::make_shared<complexFftPlan>(order); });
}

std::shared_ptr<realFftPlan> fftPlanCache::real(std::int64_t points) {
  if (points <= 0 || points > (std::int64_t(1) << fftMaxOrder)) return nullptr;
  return find(real_, points, points,
              [&] { return std::make_shared<realFftPlan>(static_cast<int>(points)); });
}

heldComplexPlan::heldComplexPlan(std::int64_t n) : size_(n) {}

complexFftPlan* heldComplexPlan::get() {
  fftPlanCache& here = fftPlanCache::thisThread();
  if (owner_ != &here) {
    plan_ = here.complex(size_);
    owner_ = &here;
  }
  return plan_.get();
}

// ---- transforms on buffs ----

namespace {

enum class direction { forward, inverse };

buff<complexFloat> transform(direction dir, const buff<complexFloat>& in,
                             const buff<complexFloat>& out) {
  const auto plan = fftPlanCache::thisThread().complex(static_cast<std::int64_t>(in.count));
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
  const std::uint64_t n = std::uint64_t(1) << fftOrder(static_cast<std::int64_t>(in.count));
  std::fill(out.data + n, out.data + out.count, complexFloat(0.0f, 0.0f));
  return out;
}

}  // namespace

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
  if (half == 0 || half > std::uint64_t(1) << fftMaxOrder) return {};
  if (out.count < half) {
    spdlog::error("fft output too small {} < {}", out.count, half);
    return {};
  }
  fftPlanCache::thisThread().real(static_cast<std::int64_t>(half))->forward(in.data, out.data);
  return out;
}

buff<complexFloat> realFft(buff<float> in) {
  buff<complexFloat> out(in.count);
  forwardRealFft(in, out);
  return out;
}

}  // namespace vc
