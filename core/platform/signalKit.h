// Initialisation of the signal-processing kit. The kit's routines here (aligned memory, KissFFT)
// choose nothing at run time, so there is nothing to prepare.
#pragma once

namespace vc::platform {

inline void initSignalKit() noexcept {}

}  // namespace vc::platform
