// The tests' one look inside a channel: each accessor names a piece of working state a test
// observes (or, for a few throttles, sets up), so the channel's fields can change without
// touching the tests. Used on the channel's executor unless the state is set before it runs.
#pragma once

#include <array>
#include <cstdint>
#include <memory>

#include "chain/vtrx.h"

namespace vc {

class vtrxProbe {
 public:
  explicit vtrxProbe(vtrx& channel) noexcept : c_(channel) {}
  explicit vtrxProbe(const std::shared_ptr<vtrx>& channel) noexcept : c_(*channel) {}

  audioOutputStream& outputStream() noexcept { return c_.outputStream; }
  micInput& microphone() noexcept { return c_.microphone; }
  fftFilter& rxFilter() noexcept { return c_.rxFilter; }
  fftFilter& txFilter() noexcept { return c_.txFilter; }
  int32_t rxFilterLow() const noexcept { return c_.rxFilterLow.load(); }
  int32_t rxFilterRate() const noexcept { return c_.rxFilterRate; }
  const std::shared_ptr<agc>& denoiseAgc() const noexcept { return c_.denoiseAgc; }
  const std::shared_ptr<modDemod>& mode() const noexcept { return c_.mode; }
  bool running() const noexcept { return c_.running; }
  bool transmitting() const noexcept { return c_.transmitting; }
  int32_t rampCount() const noexcept { return c_.rampCount; }
  int32_t tailCount() const noexcept { return c_.tailCount; }
  const buff<float>& delayBuffer() const noexcept { return c_.delayBuffer; }
  bool delayFull() const noexcept { return c_.delayFull; }
  int32_t& specFill() noexcept { return c_.specFill; }
  int64_t& specLastFreq() noexcept { return c_.specLastFreq; }
  std::array<int32_t, vtrx::adcSlots> rxSlots() const noexcept {
    std::array<int32_t, vtrx::adcSlots> slots{};
    for (std::size_t j = 0; j < slots.size(); ++j) slots[j] = c_.rxSlot(j);
    return slots;
  }

 private:
  vtrx& c_;
};

}  // namespace vc
