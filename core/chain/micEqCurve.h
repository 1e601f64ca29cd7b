// The microphone equaliser's curve, built from the first nine DefaultMicEQ points, and the
// version number that moves whenever one of those points changes, so the modes know when to
// build it again.
#pragma once

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <vector>

#include "chain/calibLine.h"
#include "runtime/buff.h"
#include "runtime/syncTask.h"

namespace vc {

// 1024 gains at j x 23.4375 Hz by linear interpolation along the first nine points, the first
// segment starting at 0 Hz whatever point 0 says. An empty entry among them (a replace past the
// end of the list leaves some) counts as a missing point; fewer than nine points give a flat
// curve (all 1.0).
buff<float> buildMicEqCurve(const std::vector<std::shared_ptr<calibLine>>& points);

// The same from (frequency, gain) pairs; flat unless there are nine usable points.
buff<float> micEqCurveFromPoints(const float* frequencies, const float* gains, std::size_t count);

class micEqVersionCounter {
 public:
  // Gives each of the first nine points change handlers on inp and outp that move the version;
  // empty entries are skipped. owner is the executor of the list's owner.
  void watch(const std::vector<std::shared_ptr<calibLine>>& points, const std::shared_ptr<syncTask>& owner);

  // Any thread.
  int32_t value() const noexcept { return count_->load(); }

 private:
  // Shared with the handlers, which may outlive the owner inside points the front end holds.
  std::shared_ptr<std::atomic<int32_t>> count_ = std::make_shared<std::atomic<int32_t>>(0);
};

}  // namespace vc
