// Decodes the FT8 or FT4 messages of a recorded receive period.
#pragma once

#include <cstdint>

namespace vc::ft8 {

// One decoded message as the front end reads it; 32 bytes, little-endian.
struct ft8Result {
  float frequency;            // Hz, the signal's lowest tone
  float time;                 // s, the signal's start from the start of the file
  float snr;                  // dB
  std::uint8_t message[10];   // 77 bits, most significant first; low 3 bits of the last are 0
  std::uint8_t unwritten[10];
};
static_assert(sizeof(ft8Result) == 32);

inline constexpr int maxResults = 50;

// Reads a 16-bit mono PCM WAV file and writes one result per distinct message, at most
// maxResults, into results; returns the number written, or -1 when the file cannot be read, is
// of another format or holds more than the protocol's capacity (180000 samples for FT8, 90000
// for FT4). Bytes 22 to 31 of each result are left as they were. Runs on the calling thread
// with memory of its own; calls on several threads may overlap.
int decodeFt8(const char* path, ft8Result* results);
int decodeFt4(const char* path, ft8Result* results);

}  // namespace vc::ft8
