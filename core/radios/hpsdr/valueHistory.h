// A running window of doubles with its sum: adding is constant time. A new history holds one
// value, 1.0; clearing forgets the values' count and sum but keeps the ring position.
#pragma once

#include <cstdint>
#include <vector>

namespace vc {

class valueHistory {
 public:
  explicit valueHistory(int32_t window) : values_(static_cast<std::size_t>(window), 0.0), window_(window) {
    values_[0] = 1.0;
  }

  void add(double x) {
    if (count_ < window_) {
      ++count_;
      sum_ += x;
    } else {
      sum_ += x - values_[static_cast<std::size_t>(next_)];
    }
    values_[static_cast<std::size_t>(next_)] = x;
    next_ = next_ + 1 == window_ ? 0 : next_ + 1;
  }
  void clear() {
    count_ = 0;
    sum_ = 0.0;
  }
  bool full() const noexcept { return count_ >= window_; }
  int32_t count() const noexcept { return count_; }
  double mean() const noexcept { return count_ > 0 ? sum_ / count_ : 0.0; }

 private:
  std::vector<double> values_;
  int32_t window_;
  int32_t next_ = 1;
  int32_t count_ = 1;
  double sum_ = 1.0;
};

}  // namespace vc
