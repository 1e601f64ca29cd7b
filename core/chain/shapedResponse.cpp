/*
 * Draws a filter by editing a prototype's spectrum, and gives the version number by which callers
 * notice that the equaliser points have changed.
 */
#include "chain/shapedResponse.h"

#include "chain/Wireless.h"
#include "chain/fft.h"
#include "chain/filterDesign.h"

namespace vc {

buff<complexFloat> shapedResponse(const buff<complexFloat>& proto,
                                  const std::function<void(std::size_t, complexFloat&)>& shape) {
  const std::uint64_t n = proto.count;
  buff<complexFloat> spectrum = fftForwardNew(proto);
  const float scale = 1.0f / static_cast<float>(n);
  for (std::uint64_t i = 0; i < n; ++i) {
    shape(i, spectrum[i]);
    spectrum[i] *= scale;
  }
  // The inverse runs in place, so from here on the buffer named spectrum holds taps.
  fftInverse(spectrum, spectrum);
  const buff<float> w = blackmanHarrisWindow(static_cast<int>(n));
  for (std::uint64_t i = 0; i < n; ++i) spectrum[i] *= w[i];
  return spectrum;
}

int32_t currentMicEqVersion() {
  const auto wireless = currentWireless();
  return wireless ? wireless->micEqVersion() : 0;
}

}  // namespace vc
