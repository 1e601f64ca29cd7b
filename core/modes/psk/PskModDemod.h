// The PSK31 family on one channel: BPSK and QPSK at 31.25, 62.5 and 125 baud. Receive runs a
// bank of 66 detectors over the passband (two scan groups of 30, PSK31 and PSK63 at 100 to
// 3000 Hz, and one fixed detector per mode that follows rxFreq); a spectrum scan hands new
// signals to idle detectors of each group, and the primary detector's text and frequency
// become the mode's. Transmit sends the text ring through the varicode modulator: one second
// of idle after ptt, the text, and on '~' the release with the channel's two-second tail, carrier
// (QPSK first sends about a second of idle there, which a receiver's decoder needs to finish).
#pragma once

#include <array>
#include <atomic>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "chain/modDemod.h"
#include "modes/psk/CPSKMod.h"
#include "modes/psk/PskDetector.h"
#include "modes/text/textRing.h"
#include "runtime/ValueLabelItem.h"
#include "runtime/asyncCollection.h"
#include "runtime/asyncEvent.h"

namespace vc {

class PskModDemod : public modDemod {
 public:
  static constexpr int32_t bankSize = 66;
  static constexpr int32_t firstFixed = 60;
  static constexpr int32_t startSamples = 48000;
  static constexpr int32_t tailSamples = 96000;

  explicit PskModDemod(std::shared_ptr<syncTask> executor);

  // Stored only.
  asyncProperty<int32_t> sigLevel{0};
  asyncProperty<int32_t> primaryDetector{firstFixed};
  asyncCollection<ValueLabelItem> Modes;
  asyncProperty<int32_t> mode{0};
  asyncEvent<std::string> newChars;
  asyncCollection<PskDetector> dets;
  asyncEvent<std::string> sentChars;

  // Body of the method export, on the mode's executor.
  void QueueText(std::string text, int32_t n);

  buff<float> demodulate(const buff<complexFloat>& block) override;
  void modulate(const buff<complexFloat>& mic, const buff<complexFloat>& out) override;
  void init() override;
  void setPtt(bool on) override;

 private:
  struct peak {
    int32_t freq;
    float level;
  };

  // The three properties whose changes reach the bank and the modulator.
  enum changeKind : std::size_t { rxFreqChange, modeChange, primaryChange, changeKinds };
  struct change {
    const char* task;
    asyncProperty<int32_t> PskModDemod::*property;
    void (PskModDemod::*apply)(int32_t);
    int32_t PskModDemod::*applied;
  };
  static const std::array<change, changeKinds> changes;

  void addDetector(int32_t detectorMode, int32_t hz);
  // The detector at index i of dets when this mode made it, else null.
  PskDetector* ownDetector(const std::vector<std::shared_ptr<PskDetector>>& list, int64_t i) const;
  void decodeBlock(const std::vector<std::shared_ptr<PskDetector>>& list);
  void scanSpectrum(const std::vector<std::shared_ptr<PskDetector>>& list);
  void assignDetectors(const std::vector<std::shared_ptr<PskDetector>>& list, const std::vector<peak>& peaks,
                       int32_t first);
  // The change handler of the three properties: the work runs where the bank runs.
  void route(changeKind kind);
  void handOn(changeKind kind, int32_t value, uint64_t order);
  void followRxFreq(int32_t hz);
  void takeMode(int32_t value);
  void takePrimary(int32_t index);
  static int nextTxCharThunk(void* self);
  int nextTxChar();

  // The bank, the modulator and the fields below belong to the executor of the channel that
  // holds the mode: demodulate, modulate, init and the front end's changes posted there. While no
  // channel holds the mode nothing runs them.
  int32_t primary_ = firstFixed;
  // The frequency the primary and the fixed detectors and the carrier were last moved to.
  int32_t followedHz_ = 1500;
  // The mode the primary and the modulator were last switched to.
  int32_t appliedMode_ = 0;
  // A front-end rxFreq was refused: the next block puts the primary's frequency back.
  bool rxFreqRefused_ = false;
  // The order of the front end's last set of each property, written on the mode's executor, and
  // the number of times a channel has taken the mode, counted by init.
  std::atomic<uint64_t> setCount_{0};
  std::array<std::atomic<uint64_t>, changeKinds> setOrder_{};
  std::atomic<uint64_t> takenCount_{0};

  std::array<float, 512> decodeBlock_{};
  int32_t decodeFill_ = 0;
  int32_t decimationPhase_ = 0;
  double peakLevel_ = 1.0;
  std::array<float, 512> scanWindow_{};
  std::array<float, 512> scanSum_{};
  int32_t scanCount_ = 0;
  int32_t blockCount_ = 0;

  CPSKMod modulator_;
  textRing ring_;
  int32_t startDelay_ = 0;
  bool wideCharLogged_ = false;
};

}  // namespace vc
