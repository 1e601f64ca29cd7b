// ALSA prints its errors on stderr through a process-wide handler: a page of "cannot find card"
// lines when PortAudio probes a machine without cards, and a line for every failed attempt to
// open the sequencer. Both are expected where there is no sound hardware.
#pragma once

namespace vc::platform {

// Installs a handler that drops ALSA's error messages; once per process, any thread.
void quietAlsaErrors() noexcept;

}  // namespace vc::platform
