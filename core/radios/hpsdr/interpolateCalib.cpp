#include "radios/hpsdr/interpolateCalib.h"

namespace vc {

double interpolateCalib(const std::vector<std::shared_ptr<calibLine>>& points, double x) {
  const std::size_t n = points.size();
  if (n < 2) return 0.0;
  // A replace beyond the end leaves empty entries; they read as the point (0, 0).
  const auto in = [&](std::size_t i) { return points[i] ? points[i]->inp.get() : 0.0; };
  const auto out = [&](std::size_t i) { return points[i] ? points[i]->outp.get() : 0.0; };
  std::size_t i = 0;
  while (i < n - 2 && x > in(i + 1)) ++i;
  return out(i) + (x - in(i)) * (out(i + 1) - out(i)) / (in(i + 1) - in(i));
}

}  // namespace vc
