// The two file forms a JT period is saved in. Both return false when the file could not be
// written completely.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace vc {

// 16-bit mono PCM at `rate`; each sample is gain x x truncated, first limited to +-32766 when
// clamp is set.
bool writeWavFile(const std::string& name, const std::vector<float>& samples, float gain, bool clamp, int32_t rate);
// The ".c2" form wsprd reads: 14 zero bytes, int32 2, the dial in MHz as float64, then every
// float times gain (interleaved real and imaginary parts).
bool writeC2File(const std::string& name, const std::vector<float>& samples, float gain, double dialMHz);

// The body of a background save: the gain that fills 16 bits without letting one spike set it,
// then the file. complex: ".c2", else WAV.
bool saveSlot(const std::string& name, const std::vector<float>& samples, float peak, double mean, bool complex,
              double dialMHz, int32_t rate);

}  // namespace vc
