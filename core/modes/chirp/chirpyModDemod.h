// An experimental linear-chirp mode. Transmit alternates a 4096-sample up chirp sweeping
// 3000 Hz with the same chirp rotated by half its length. Receive runs both chirps' matched
// filters, turns each comparison of their magnitudes into a bit for each of 256 time offsets,
// and decodes the bits of every offset as Golay(23,12) words at all 23 alignments; an
// alignment whose average corrected weight falls towards 0 has found valid code words.
#pragma once

#include <array>
#include <cstdint>
#include <string>

#include "chain/fftFilter.h"
#include "chain/modDemod.h"
#include "modes/chirp/golay.h"
#include "platform/descriptors.h"

namespace vc {

// n samples of a chirp from f0 to f1 Hz at amplitude 0.97.
void makeChirp(buff<complexFloat>& out, double rate, double f0, double f1);

struct slotRecord {
  double difference = 0.0;
  double averageA = 0.0;
  double averageB = 0.0;
  std::array<chirpBitDecoder, 23> decoders;
};

class chirpyModDemod : public modDemod {
 public:
  static constexpr std::size_t chirpLength = 4096;
  static constexpr int32_t slotCount = 256;
  static constexpr int32_t traceStartPeriods = 160;
  static constexpr int32_t traceRowCount = 7680;

  explicit chirpyModDemod(std::shared_ptr<syncTask> executor);

  buff<float> demodulate(const buff<complexFloat>& block) override;
  void modulate(const buff<complexFloat>& mic, const buff<complexFloat>& out) override;

  // The trace written after the mode has transmitted: the log path followed by ".chirp.csv".
  static std::string tracePath();

 private:
  friend struct chirpyProbe;

  void trace(float a, float b);

  std::array<slotRecord, slotCount> slots_;
  double sweep_ = 3000.0;
  std::string defaultText_ = "N0CALL";
  buff<complexFloat> upChirp_;
  buff<complexFloat> rotatedChirp_;
  fftFilter filterUp_;
  fftFilter filterRotated_;
  int32_t slot_ = 0;
  int64_t txPosition_ = 0;
  int32_t txSelector_ = 0;
  bool transmitted_ = false;
  int32_t periodsSinceTransmit_ = 0;
  platform::ownedFile traceFile_;
  int32_t traceRows_ = 0;
  bool traceFailed_ = false;
  bool oddBlockLogged_ = false;
};

}  // namespace vc
