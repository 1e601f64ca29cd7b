// The PSK mode as its tests drive it: made through its create export and attached to a channel
// of the test radio, our transmission of a text as real audio, and what the primary detector
// makes of audio.
#pragma once

#include <cstdint>
#include <string>

#include "keyboardKit.h"
#include "modes/psk/PskModDemod.h"

extern "C" {
void* PskModDemod_create();
void PskModDemod_release(void*);
void PskModDemod_QueueText(void*, const char*, int32_t);
void PskModDemod_bindsentChars(void*, void (*)(const char*));
void PskModDemod_bindnewChars(void*, void (*)(const char*));
void PskModDemod_setmode(void*, int32_t);
void modDemod_setrxFreq(void*, int32_t);
}

namespace vc::test {

struct psk : keyboardRig<vc::PskModDemod> {
  psk() : keyboardRig(PskModDemod_create(), PskModDemod_release) {
    PskModDemod_bindsentChars(handle, sentEvents::onText);
    PskModDemod_bindnewChars(handle, decodedEvents::onText);
  }
  void queue(const std::string& text, int32_t n = 0) {
    PskModDemod_QueueText(handle, text.c_str(), n);
    settle();
  }
  void setMode(int32_t m) {
    PskModDemod_setmode(handle, m);
    settle();
  }
  void setRxFreq(int32_t hz) {
    modDemod_setrxFreq(handle, hz);
    settle();
  }
  // The mode's export tasks have run, and so has the work they handed to the channel's executor.
  void settle() {
    keyboardRig::settle();
    rig->settle();
  }
};

inline int32_t symbolSamples(int32_t mode) { return (mode & 16) ? 384 : (mode & 8) ? 768 : 1536; }

// The real audio of a transmission of `text` in `mode` at hz after `lead` samples of idle, with
// trailing idle.
inline fvec transmission(int32_t mode, int32_t hz, const std::string& text, std::size_t lead = 3 * 48000) {
  psk m;
  m.setMode(mode);
  m.setRxFreq(hz);
  cvec tx = m.transmit(lead);
  m.queue(text);
  const std::size_t n = static_cast<std::size_t>(symbolSamples(mode));
  const cvec rest = m.transmit(n * (40 + 14 * text.size()));
  tx.insert(tx.end(), rest.begin(), rest.end());
  fvec audio(tx.size());
  for (std::size_t i = 0; i < tx.size(); ++i) audio[i] = tx[i].real();
  return audio;
}

// Our transmission of `text` in `mode` at hz through the channel's keyed path, as a radio sends
// it: the text and '~' queued, ptt set, and blocks taken until the mode has released ptt and the
// channel's tail of carrier has run out. The real part, as a receiver's audio.
inline fvec keyedTransmission(int32_t mode, int32_t hz, const std::string& text) {
  psk m;
  m.setMode(mode);
  m.setRxFreq(hz);
  m.queue(text + "~");
  const std::size_t n = static_cast<std::size_t>(symbolSamples(mode));
  const cvec tx = m.transmitKeyed(4 * 48000 + n * (40 + 14 * text.size()));
  fvec audio(tx.size());
  for (std::size_t i = 0; i < tx.size(); ++i) audio[i] = tx[i].real();
  return audio;
}

// Noise snrDb below the signal in 3 kHz as the mode meets it behind the channel's band-pass: the
// mode takes every sixth 48 kHz sample, so white noise whose 8 kHz samples spread their power over
// 0 to 4 kHz stands for noise that the channel has limited to the mode's passband.
inline fvec withPassbandNoise(const fvec& x, double snrDb, unsigned seed) {
  return withNoise(x, 0.5, snrDb, 3000.0 * 6.0, seed);
}

inline cvec asBaseband(const fvec& audio) {
  cvec iq(audio.size());
  for (std::size_t i = 0; i < audio.size(); ++i) iq[i] = vc::complexFloat(audio[i], 0.0f);
  return iq;
}

// What the primary detector of a receiver in `mode` at hz made of the audio.
inline std::string received(int32_t mode, const fvec& audio, int32_t hz = 1500) {
  psk m;
  m.setMode(mode);
  if (hz != 1500) m.setRxFreq(hz);
  m.receive(asBaseband(audio));
  m.settle();
  return decodedEvents::take();
}

}  // namespace vc::test
