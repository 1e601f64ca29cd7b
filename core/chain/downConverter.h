// Shifts a channel's IQ so that its dial frequency sits at 0 Hz and decimates it by a power of
// two through a cascade of half-band filters. The oscillator and the filter histories carry
// over from call to call, so consecutive calls make one continuous signal.
#pragma once

#include <cstdint>
#include <memory>
#include <vector>

#include "runtime/buff.h"

namespace vc {

class downConverter {
 public:
  // The factor the stages are built for; -1 before the first run.
  std::int32_t decimation = -1;
  // Kept at magnitude 1; continues where the previous call left it.
  complexFloat oscillator{1.0f, 0.0f};

  downConverter();
  ~downConverter();
  downConverter(downConverter&&) noexcept;
  downConverter& operator=(downConverter&&) noexcept;

  // Mixes `in` with an oscillator advancing phaseStep radians per sample and decimates by D
  // (1, 2, 4, 8, ...) into `out`; returns the number written, in.count / D. A length that is
  // not a multiple of D leaves its last samples out. A D that is not a power of two, or an
  // output shorter than in.count / D, is refused with a log line: nothing is written and the
  // result is 0.
  std::int64_t run(double phaseStep, std::int32_t D, const buff<complexFloat>& in,
                   const buff<complexFloat>& out);

 private:
  struct stage;

  void rebuild(std::int32_t D);

  std::vector<std::unique_ptr<stage>> stages_;
  // Output of one stage, the input of the next.
  std::vector<complexFloat> between_;
};

}  // namespace vc
