// Filters whose response is drawn over a prototype: the microphone equalisers of the AM, FM and
// SSB transmitters and the de-emphasis filters of the FM receiver.
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>

#include "runtime/buff.h"

namespace vc {

// Taps of n = proto.count (a power of two) points: the prototype's spectrum, bin i passed to
// shape (which multiplies the bins it shapes and leaves the others), every bin then scaled by
// 1/n, transformed back and windowed with the n-point Blackman-Harris window.
buff<complexFloat> shapedResponse(const buff<complexFloat>& proto,
                                  const std::function<void(std::size_t, complexFloat&)>& shape);

// The version of the registered Wireless object's equaliser points; 0 when there is none, whose
// curve is flat.
int32_t currentMicEqVersion();

}  // namespace vc
