// Radioteletype: 45.45-baud ITA2 with 170 Hz shift. The transmitter sends the queued text as
// phase-continuous tones at 2170 Hz (mark) and 2000 Hz (space) above the carrier and inserts the
// shift characters itself; the receiver correlates with the two tones at rxFreq + 170 and rxFreq,
// decides eight times a bit and finds the character timing by scoring every eighth-bit phase of a
// character period against the start-stop frame. Decoded text goes to standard output.
#pragma once

#include <array>
#include <cstdint>
#include <string>

#include "chain/modDemod.h"
#include "modes/text/textRing.h"
#include "runtime/asyncEvent.h"
#include "runtime/bareEvent.h"

namespace vc {

// The sum of the last 132 values put in: one bit at the receiver's 6000 samples a second.
struct toneWindow {
  static constexpr int32_t length = 132;
  std::array<complexFloat, length> values{};
  int32_t writeIndex = 0;
  int32_t fill = 0;
  complexFloat sum{0.0f, 0.0f};

  void put(complexFloat v);
};

class RTTYModDemod : public modDemod {
 public:
  static constexpr int32_t debugLength = 1024;

  explicit RTTYModDemod(std::shared_ptr<syncTask> executor);

  asyncEvent<std::string> sentChars;
  // Bindable; the receiver writes to standard output instead.
  asyncEvent<std::string> newChars;
  asyncProperty<float> dbg1{0.0f};
  asyncProperty<float> dbg2{0.0f};
  // (float array header the front end owns, 0, 0, 0): the receiver's tone difference trace.
  bareEvent<void (*)(void*, double, double, int32_t)> newDebug;

  // Body of the method export, on the mode's executor.
  void QueueText(std::string text, int32_t n);

  buff<float> demodulate(const buff<complexFloat>& block) override;
  void modulate(const buff<complexFloat>& mic, const buff<complexFloat>& out) override;

 private:
  struct phaseRecord {
    double s0 = 0.0;
    unsigned char code = 0;
    unsigned char previousCode = 0;
    double s1 = 0.0;
    double s2 = 0.0;
  };

  void startCharacter();
  void receiveSample(complexFloat x, std::uint64_t index);
  void tick();
  void decideCharacter();
  void traceDebug(float value);
  void postDebugTrace(buff<float> trace);

  textRing ring_;

  // Transmit.
  int32_t bitSamplesLeft_ = 0;
  int32_t bitsLeft_ = 0;
  int32_t shiftRegister_ = 0;
  unsigned char txShift_ = 0;
  complexFloat txPhasor_{1.0f, 0.0f};
  complexFloat markStep_{1.0f, 0.0f};
  complexFloat spaceStep_{1.0f, 0.0f};
  complexFloat currentStep_{1.0f, 0.0f};

  // Receive.
  toneWindow upperWindow_;
  toneWindow lowerWindow_;
  complexFloat upperPhasor_{1.0f, 0.0f};
  complexFloat lowerPhasor_{1.0f, 0.0f};
  bool figures_ = false;
  complexFloat upperStep_{1.0f, 0.0f};
  complexFloat lowerStep_{1.0f, 0.0f};
  buff<float> debug_;
  int32_t debugIndex_ = 0;
  int32_t historyIndex_ = 0;
  int32_t tickCountdown_ = 0;
  // Lower-tone and upper-tone magnitudes at each tick.
  std::array<std::array<double, 2>, 128> history_{};
  double best_ = 0.0;
  unsigned char bestCode_ = 0;
  std::array<phaseRecord, 60> records_{};
  int32_t phase_ = 0;
  int32_t bestPhase_ = 0;
  int32_t lastPhase_ = 0;
  bool toggle_ = false;
};

}  // namespace vc
