// Raising a thread for audio-rate work, in place of the Windows multimedia class "Pro Audio".
#pragma once

namespace vc::platform {

struct proAudioRegistration {
  bool obtained = false;
  int previousNice = 0;
  bool realtime = false;
  int previousPolicy = 0;
  int previousPriority = 0;
};

// Best effort and never fatal: raises the calling thread's priority where the process may, and
// uses real-time round-robin scheduling only when VESTACORE_REALTIME=1 asks for it. A refusal
// is logged with errno and the thread runs on at its normal priority.
proAudioRegistration setProAudioPriority() noexcept;
void revertProAudioPriority(const proAudioRegistration& registration) noexcept;

}  // namespace vc::platform
