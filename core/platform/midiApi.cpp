/*
 * Chooses the RtMidi backend by trying to open the ALSA sequencer, and keeps the first answer for
 * the life of the process.
 */
#include "platform/midiApi.h"

#include <alsa/asoundlib.h>

#include <mutex>

#include "platform/alsaErrors.h"

namespace vc::platform {

namespace {

bool alsaSequencerOpens() {
  quietAlsaErrors();
  snd_seq_t* seq = nullptr;
  if (snd_seq_open(&seq, "default", SND_SEQ_OPEN_DUPLEX, 0) < 0) return false;
  snd_seq_close(seq);
  return true;
}

}  // namespace

RtMidi::Api midiApi() {
  static std::once_flag once;
  static RtMidi::Api api = RtMidi::UNIX_JACK;
  // A sequencer that becomes available after the first call is not noticed.
  std::call_once(once, [] {
    if (alsaSequencerOpens()) api = RtMidi::LINUX_ALSA;
  });
  return api;
}

}  // namespace vc::platform
