// Morse: an audio tone at freq from the channel's baseband, a decoder following the envelope
// with an adaptive speed estimate, and on transmit a keyer for queued text or the front end's
// hand key, feeding the channel's sidetone and ending the transmission after a hang time.
#pragma once

#include <atomic>
#include <cstdint>
#include <string>

#include "chain/modDemod.h"
#include "modes/text/textRing.h"
#include "runtime/asyncEvent.h"
#include "runtime/bareEvent.h"

namespace vc {

class cwModDemod : public modDemod {
 public:
  explicit cwModDemod(std::shared_ptr<syncTask> executor);

  asyncProperty<double> freq{650.0};
  asyncProperty<double> wpm{20.0};
  asyncProperty<int32_t> swHangTime{200};
  asyncProperty<double> sidetoneVolume{1.0};
  // The receive speed estimate, published by the decoder.
  asyncProperty<double> rxwpm{20.0};
  asyncEvent<std::string> sentChars;
  asyncProperty<double> dbg1{0.0};
  asyncProperty<double> dbg2{0.0};
  // Bindable for the front end's sake; never raised.
  bareEvent<void (*)(void*, double, double, int32_t)> newDebug;
  asyncEvent<std::string> newChars;

  // Bodies of the method exports, on the mode's executor. The key's argument is not read.
  void QueueText(std::string text, int32_t n);
  void KeyDown(int64_t);
  void KeyUp(int64_t);

  buff<float> demodulate(const buff<complexFloat>& block) override;
  void modulate(const buff<complexFloat>& mic, const buff<complexFloat>& out) override;

 private:
  // The hand key, written by the key tasks and read by the keyer on the channel's executor.
  std::atomic<bool> manualKey{false};
  // Starts with the edge complete: a new mode's first transmit block would otherwise send the
  // end of a key-up edge, a 256-sample burst of carrier nobody keyed.
  std::atomic<int32_t> keyRampPosition{256};

  bool keyerBlock(vtrx& channel, bool cwInternal, const buff<complexFloat>& out);
  void textKeyer(vtrx& channel, bool cwInternal, bool radioPtt, const buff<complexFloat>& out);
  void nextElement();
  void decodeStep(float magnitude);
  void endCharacter();
  void mixToAudio(const buff<complexFloat>& block, buff<float>& audio);
  void keySidetone(vtrx& channel, bool down);
  double sendingWpm();

  textRing ring_;
  // The text keyer's place: the current character's element text and the position in it.
  const std::string* elements_ = nullptr;
  int32_t position_ = 0;
  double level_ = 0.0;
  int32_t elementLength_ = 0;
  int32_t elementCounter_ = 0;
  int32_t rampLength_ = 256;
  // Counted in 64 bits: a radio holding its own PTT keeps the keyer idle for hours.
  int64_t idleSamples_ = 0;
  double lastGoodWpm_ = 20.0;
  bool sidetoneDown_ = false;

  // Receive.
  float mixerRe_ = 1.0f;
  float mixerIm_ = 0.0f;
  double peakLevel_ = 0.0;
  double floorLevel_ = 1e10;
  bool elementState_ = false;
  int32_t elementCount_ = 0;
  // Element bits of the character being received, dash = 1, first element most significant.
  uint32_t code_ = 0;
  int32_t codeElements_ = 0;
  bool blankSent_ = false;
  double dotLength_ = 40.0;
  bool prevOn_ = false;
  int32_t runLength_ = 0;
  int32_t previousRunLength_ = 0;
  int32_t dotSteps_ = 40;
};

}  // namespace vc
