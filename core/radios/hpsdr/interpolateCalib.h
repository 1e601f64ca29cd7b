// The piecewise-linear curve through calibLine points taken in list order (not sorted): below
// the second point the first segment is extended, above the next-to-last the last one. Fewer
// than two points give 0; two points with equal inputs divide by zero as floating point does.
#pragma once

#include <memory>
#include <vector>

#include "chain/calibLine.h"

namespace vc {

double interpolateCalib(const std::vector<std::shared_ptr<calibLine>>& points, double x);

}  // namespace vc
