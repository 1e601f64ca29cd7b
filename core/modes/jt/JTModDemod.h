// The slot recorder and sender of the timed weak-signal modes (FT8, FT4, WSPR and the like).
// Receive records every UTC-aligned period of the channel into a WAV or ".c2" file, written in
// the background and announced through newFile, for an outside decoder. Transmit sends a queued
// message of tone numbers in the period it names, as continuous-phase FSK, keying and unkeying
// the channel itself.
#pragma once

#include <complex>
#include <cstdint>
#include <deque>
#include <future>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "chain/modDemod.h"
#include "platform/utcClock.h"
#include "runtime/asyncEvent.h"

namespace vc {

class JTModDemod : public modDemod {
 public:
  // clock: the UTC the periods align to; empty is the system's.
  explicit JTModDemod(std::shared_ptr<syncTask> executor, std::shared_ptr<platform::utcClock> clock = nullptr);
  ~JTModDemod() override;

  asyncProperty<std::string> saveDirectory{std::string()};
  asyncProperty<int32_t> samplesPerSymbol{7680};
  asyncProperty<double> toneSpacing{6.25};
  asyncProperty<int32_t> samplesPerBlock{151200};
  asyncProperty<int32_t> endPadding{0};
  asyncProperty<int32_t> period{15000};
  asyncProperty<int32_t> Decimation{4};
  asyncProperty<int32_t> SaveMode{0};
  asyncProperty<int32_t> FreqDevTable{0};
  asyncProperty<int32_t> TaperSamples{0};
  asyncProperty<int32_t> StartDelaySamples{0};
  asyncProperty<bool> Enabled{true};
  asyncEvent<std::string> newFile;

  // Task "JTModDemod.queueMsg()": tones share the front end's samples. startTime is in ms after
  // the start of the UTC hour of the period the message is meant for.
  void queueMsg(buff<float> tones, int32_t messageTag, int32_t startTime);

  buff<float> demodulate(const buff<complexFloat>& block) override;
  void modulate(const buff<complexFloat>& mic, const buff<complexFloat>& out) override;

 private:
  // The benchmarks send a message on a mode that has no channel to key.
  friend struct jtProbe;

  // Written by the queueMsg task on the mode's executor and taken by the recorder on the
  // channel's: the lock keeps the tones' pointer, their count and the slot together.
  struct pendingMessage {
    buff<float> tones;
    int32_t messageTag = 8;
    // Absolute start of the period it is meant for, ms since 1970.
    int64_t slotStartMs = 0;
  };
  struct pendingSave {
    std::future<bool> done;
    std::string name;
    int32_t tag;
  };

  void startPeriod(int64_t nowMs);
  void record(const buff<complexFloat>& block);
  void endPeriod();
  void startPendingMessage();
  void collectSaves();
  void abandon();
  void beginTone(double& previous, double& current, double& next);
  double smoothedFrequency(int32_t samplesLeft) const;

  std::shared_ptr<platform::utcClock> clock_;

  std::mutex pendingLock_;
  pendingMessage pending_;

  // The recorder, on the channel's executor.
  bool recording_ = false;
  bool enabledSeen_ = true;
  int64_t slotStartMs_ = -1;
  int64_t lastSlotMs_ = -1;
  int32_t slotPeriod_ = 15000;
  int32_t slotDecimation_ = 4;
  bool slotComplex_ = false;
  std::size_t slotLength_ = 0;
  std::size_t slotEnd_ = 0;
  std::vector<float> slot_;
  float peak_ = 0.0f;
  double magnitudeSum_ = 0.0;
  double keptCount_ = 0.0;
  double mixerPhase_ = 0.0;
  std::string fileName_;
  int32_t currentProtocol_ = 8;
  std::deque<pendingSave> saves_;

  // The transmitter, on the channel's executor.
  buff<float> message_;
  int32_t symbolIndex_ = 0;
  int32_t symbolCountdown_ = 0;
  int32_t toneSamples_ = 7680;
  int32_t sampleCounter_ = 0;
  double previousHz_ = 0.0, currentHz_ = 0.0, nextHz_ = 0.0;
  std::complex<double> phasor_{1.0, 0.0};
  std::complex<double> toneStep_{1.0, 0.0};
};

}  // namespace vc
