#include "modes/jt/slotFiles.h"

#include <algorithm>
#include <cmath>
#include <cstring>

#include "platform/descriptors.h"

namespace vc {

namespace {

void put32(std::string& s, uint32_t v) {
  for (int i = 0; i < 4; ++i) s += static_cast<char>((v >> (8 * i)) & 0xFF);
}
void put16(std::string& s, uint16_t v) {
  s += static_cast<char>(v & 0xFF);
  s += static_cast<char>(v >> 8);
}

// The whole file in one write; false when any step fails, a full disk at the close included.
bool writeWhole(const std::string& name, const std::string& bytes) {
  std::FILE* f = platform::openFile(name, "wb");
  if (!f) return false;
  const bool written = std::fwrite(bytes.data(), 1, bytes.size(), f) == bytes.size();
  return std::fclose(f) == 0 && written;
}

}  // namespace

bool writeWavFile(const std::string& name, const std::vector<float>& samples, float gain, bool clamp, int32_t rate) {
  const auto dataBytes = static_cast<uint32_t>(2 * samples.size());
  std::string out;
  out.reserve(44 + dataBytes);
  out += "RIFF";
  put32(out, 36 + dataBytes);
  out += "WAVE";
  out += "fmt ";
  put32(out, 16);
  put16(out, 1);
  put16(out, 1);
  put32(out, static_cast<uint32_t>(rate));
  put32(out, static_cast<uint32_t>(rate) * 2);
  put16(out, 2);
  put16(out, 16);
  out += "data";
  put32(out, dataBytes);
  for (float x : samples) {
    float v = gain * x;
    if (clamp) v = std::clamp(v, -32766.0f, 32766.0f);
    // The recorder stores finite samples only, and gain keeps them inside 16 bits unless a
    // spike was clamped; the limit here keeps a rounding edge from wrapping round.
    v = std::clamp(v, -32768.0f, 32767.0f);
    put16(out, static_cast<uint16_t>(static_cast<int16_t>(v)));
  }
  return writeWhole(name, out);
}

bool writeC2File(const std::string& name, const std::vector<float>& samples, float gain, double dialMHz) {
  std::string out(14, '\0');
  put32(out, 2);
  char dial[8];
  std::memcpy(dial, &dialMHz, 8);
  out.append(dial, 8);
  const std::size_t head = out.size();
  out.resize(head + 4 * samples.size());
  for (std::size_t i = 0; i < samples.size(); ++i) {
    const float v = gain * samples[i];
    std::memcpy(out.data() + head + 4 * i, &v, 4);
  }
  return writeWhole(name, out);
}

bool saveSlot(const std::string& name, const std::vector<float>& samples, float peak, double mean, bool complex,
              double dialMHz, int32_t rate) {
  const double ratio = mean > 0.0 ? peak / mean : 0.0;
  const double full = ratio > 15.0 ? mean * 15.0 : peak;
  // A silent period is written as zeros.
  const float gain = full > 0.0 ? static_cast<float>(32000.0 / full) : 0.0f;
  if (complex) return writeC2File(name, samples, gain, dialMHz);
  return writeWavFile(name, samples, gain, ratio > 15.0, rate);
}

}  // namespace vc
