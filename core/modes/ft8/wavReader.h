// Reads the samples of a 16-bit mono PCM WAV file.
#pragma once

#include <cstdint>

namespace vc::ft8 {

inline constexpr int wavOk = 0;
inline constexpr int wavUnreadable = -1;
inline constexpr int wavTooLong = -2;

// Reads up to `capacity` samples (in: room in buffer, out: whole samples read) and the file's
// sample rate. Returns wavOk; wavUnreadable when the file cannot be opened, is not RIFF/WAVE,
// lacks a "fmt " chunk of 16 bytes before its "data" chunk, or is not 16-bit mono PCM;
// wavTooLong when it holds more samples than the capacity. Chunks other than "fmt " and "data"
// are skipped wherever they stand; a data size beyond the end of the file is clamped to what
// the file holds.
int readWavFile(std::int16_t* buffer, int& capacity, int& sampleRate, const char* path);

}  // namespace vc::ft8
