// Hellschreiber-style transmit: each queued character is drawn from a 96-glyph font as columns
// of eight pixels, each pixel a tone burst whose frequency stands for its row, so a waterfall
// shows the text. Pixels go bottom row first, each a raised-cosine crossfade from the previous
// pixel's tone. Receive passes the signal through.
#pragma once

#include <complex>
#include <cstdint>
#include <string>

#include "chain/modDemod.h"
#include "modes/text/textRing.h"
#include "runtime/asyncEvent.h"

namespace vc {

class hellschreiberModDemod : public modDemod {
 public:
  explicit hellschreiberModDemod(std::shared_ptr<syncTask> executor);

  asyncEvent<std::string> sentChars;
  // Hz between the tones of adjacent rows; also sets the pixel length (48000 / step samples).
  asyncProperty<double> frequencyStep{30.0};

  // Body of the method export, on the mode's executor.
  void QueueText(std::string text, int32_t n);

  buff<float> demodulate(const buff<complexFloat>& block) override;
  void modulate(const buff<complexFloat>& mic, const buff<complexFloat>& out) override;

 private:
  void pixelBoundary(int32_t pixelSamples, double step);
  void nextGlyph();
  double usableStep();

  textRing ring_;
  int32_t row_ = 0;
  int32_t column_ = 0;
  int32_t countdown_ = 0;
  int32_t glyph_ = 0;
  int32_t columnBits_ = 0;
  double level_ = 0.0;
  double previousLevel_ = 0.0;
  std::complex<double> phasorA_{1.0, 0.0};
  // The steps start as no rotation: a zero step would turn the previous pixel's oscillator to 0
  // at the first boundary, and 0 / |0| at the block's end into samples that are not numbers.
  std::complex<double> stepA_{1.0, 0.0};
  std::complex<double> phasorB_{1.0, 0.0};
  std::complex<double> stepB_{1.0, 0.0};
  int32_t mask_ = 1;
  double lastGoodStep_ = 30.0;
};

}  // namespace vc
