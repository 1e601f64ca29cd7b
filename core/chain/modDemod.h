// Base of every mode: the exchangeable part of a channel that turns its filtered receive signal
// into audio and the microphone into the baseband signal to transmit.
//
// The properties are set on the mode's own executor and read by the channel's processing; each
// is one atomic scalar. The plain fields and every virtual operation belong to the owning
// channel's executor.
#pragma once

#include <cstdint>
#include <memory>

#include "runtime/asyncObject.h"
#include "runtime/asyncProperty.h"
#include "runtime/buff.h"
#include "runtime/spinLock.h"

namespace vc {

class vtrx;

class modDemod : public asyncObject {
 public:
  explicit modDemod(std::shared_ptr<syncTask> executor);

  asyncProperty<int32_t> rxFreq{0};
  asyncProperty<int32_t> txFreq{0};
  asyncProperty<bool> rnnoise{false};
  asyncProperty<double> rnnoiseSquelch{80.0};
  asyncProperty<int32_t> db1{0};

  // 48 kHz samples the channel goes on sending after ptt is released, the last shaped by its ramp.
  int32_t txTailSamples = 512;
  // Set by the channel while the tail after a release runs.
  bool txTailActive = false;
  // The channel passes the transmit output through its own band-pass.
  bool txFiltered = true;
  // modulate fills 512-sample transmit-filter blocks; false: one call per 126-sample block.
  bool txBlockMode = true;
  // The channel makes every receive band-pass it designs for this mode minimum-phase.
  bool minPhaseRx = false;

  // One 512-sample receive block at sampleRate() in; 48 kHz audio out (empty: none; a length
  // other than 512: interleaved stereo).
  virtual buff<float> demodulate(const buff<complexFloat>& block);
  // mic holds each microphone sample x as (0.707x, 0.707x); out is filled in place.
  virtual void modulate(const buff<complexFloat>& mic, const buff<complexFloat>& out);
  virtual int32_t sampleRate();
  virtual void setRxFilter(int32_t low, int32_t high);
  virtual void setTxFilter(int32_t low, int32_t high);
  virtual void setFrequency(int64_t dial);
  virtual void init();
  virtual void setPtt(bool on);

  // The channel that holds the mode, or empty; any thread.
  std::shared_ptr<vtrx> ownerVtrx() const;
  // A mode belongs to one live channel at a time, since every channel reshapes its mode on its
  // own executor. The channel claims it before it calls init; false when another live channel
  // holds it. A channel that takes another mode lets this one go.
  bool claimOwner(const std::shared_ptr<vtrx>& channel);
  void releaseOwner(const vtrx* channel);

 protected:
  // Keys or unkeys the owning channel from outside its executor (the mode's own executor, a
  // timer): the change is queued to the channel, whose ptt handler runs only there. Code running
  // inside demodulate or modulate is on the channel's executor and sets the property directly.
  void queueOwnerPtt(bool on);

 private:
  // Weak: a mode never keeps its channel alive, and a channel's removal ends its reach.
  mutable spinLock ownerLock_;
  std::weak_ptr<vtrx> owner_;
};

}  // namespace vc
