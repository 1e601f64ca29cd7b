/*
 * Walks the chunks of a RIFF file until it meets the samples. The format chunk has to be accepted
 * before the data chunk, and its rate is held in a local until the samples are read. The caller's
 * capacity and sampleRate are therefore written only on success.
 */
#include "modes/ft8/wavReader.h"

#include <array>
#include <cstdio>
#include <cstring>

#include "platform/descriptors.h"

namespace vc::ft8 {

namespace {

std::uint32_t le32(const unsigned char* p) {
  // The top byte is widened to unsigned before the shift, since a byte of 128 or more shifted by
  // 24 does not fit an int.
  return p[0] | (p[1] << 8) | (p[2] << 16) | (std::uint32_t(p[3]) << 24);
}
std::uint16_t le16(const unsigned char* p) { return static_cast<std::uint16_t>(p[0] | (p[1] << 8)); }

bool readExactly(std::FILE* f, unsigned char* out, std::size_t n) {
  return std::fread(out, 1, n, f) == n;
}

// Bytes from the current position to the end of the file; the position is kept.
long bytesLeft(std::FILE* f) {
  const long here = std::ftell(f);
  // A failed seek or tell counts as nothing left, so the data chunk then reads as empty rather
  // than as an error.
  if (here < 0 || std::fseek(f, 0, SEEK_END) != 0) return 0;
  const long end = std::ftell(f);
  std::fseek(f, here, SEEK_SET);
  return end > here ? end - here : 0;
}

// The "fmt " body of a file we can decode: PCM, mono, 2-byte blocks of 16-bit samples.
bool readFormat(std::FILE* f, std::uint32_t size, int& sampleRate) {
  // Longer format chunks are refused even if they describe PCM, so the body is exactly the 16
  // bytes read below.
  if (size != 16) return false;
  std::array<unsigned char, 16> fmt;
  if (!readExactly(f, fmt.data(), fmt.size())) return false;
  const bool pcm = le16(&fmt[0]) == 1;
  const bool mono = le16(&fmt[2]) == 1;
  const bool blockOfTwo = le16(&fmt[12]) == 2;
  const bool sixteenBits = le16(&fmt[14]) == 16;
  if (!pcm || !mono || !blockOfTwo || !sixteenBits) return false;
  sampleRate = static_cast<int>(le32(&fmt[4]));
  return true;
}

}  // namespace

int readWavFile(std::int16_t* buffer, int& capacity, int& sampleRate, const char* path) {
  const platform::ownedFile f(platform::openFile(path, "rb"));
  if (!f) return wavUnreadable;

  std::array<unsigned char, 12> riff;
  if (!readExactly(f.get(), riff.data(), riff.size())) return wavUnreadable;
  if (std::memcmp(&riff[0], "RIFF", 4) != 0 || std::memcmp(&riff[8], "WAVE", 4) != 0)
    return wavUnreadable;

  bool haveFormat = false;
  int rate = 0;
  for (;;) {
    std::array<unsigned char, 8> chunk;
    // A file that ends before its data chunk fails here, on a short header.
    if (!readExactly(f.get(), chunk.data(), chunk.size())) return wavUnreadable;
    const std::uint32_t size = le32(&chunk[4]);
    if (std::memcmp(&chunk[0], "fmt ", 4) == 0) {
      if (!readFormat(f.get(), size, rate)) return wavUnreadable;
      haveFormat = true;
    } else if (std::memcmp(&chunk[0], "data", 4) == 0) {
      if (!haveFormat) return wavUnreadable;
      const std::uint64_t held = static_cast<std::uint64_t>(bytesLeft(f.get()));
      // A declared size of 2001 with 1000 bytes held gives 500 samples; an odd last byte is
      // dropped.
      const std::uint64_t samples = (size < held ? size : held) / 2;
      // Tested before the read, so the samples cannot overrun the buffer.
      if (samples > static_cast<std::uint64_t>(capacity)) return wavTooLong;
      // The count becomes smaller still if the read falls short. Bytes are stored in file order,
      // which suits a little-endian host.
      capacity = static_cast<int>(std::fread(buffer, sizeof(std::int16_t), samples, f.get()));
      sampleRate = rate;
      return wavOk;
    } else {
      // Chunks are padded to an even size.
      const long skip = static_cast<long>(size) + (size & 1);
      // A 7-byte chunk moves the position on by 8.
      if (std::fseek(f.get(), skip, SEEK_CUR) != 0) return wavUnreadable;
    }
  }
}

}  // namespace vc::ft8
