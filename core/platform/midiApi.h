// Which RtMidi backend the MIDI ports use. RtMidi does not fall back by itself when its first
// choice has no server, so the choice is made here.
#pragma once

#include <RtMidi.h>

namespace vc::platform {

// The ALSA sequencer where one can be opened, else JACK.
RtMidi::Api midiApi();

}  // namespace vc::platform
