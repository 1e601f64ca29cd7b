// The independent FT8/FT4 peers the decoder tests lean on: wsjtx's ft8code and ft4code (message
// bits, CRC, parity and channel symbols of a message), ft8sim (FT8 waveforms), jt9 (a decoder to
// compare counts with), and the WAV files the tests hand to ft8decode.
//
// ft8sim draws its noise from an unseeded generator, so the tests take its noiseless waveforms
// and add noise of their own from a fixed seed, at the level ft8sim uses (a standard deviation
// of 100 per sample, the SNR measured in 2500 Hz). Debian's wsjtx has no ft4sim, so FT4
// waveforms are made here from ft4code's channel symbols (GFSK, BT 1, 576 samples a symbol at
// 12000 Hz); jt9 -5 decoding them is what shows they are FT4.
#pragma once

#include <unistd.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <random>
#include <sstream>
#include <stdexcept>
#include <string>
#include <vector>

namespace vc::test::ft8 {

inline constexpr int sampleRate = 12000;
inline constexpr double noiseSigma = 100.0;

class tempDir {
 public:
  tempDir() {
    char pattern[] = "/tmp/vc_ft8_XXXXXX";
    if (!mkdtemp(pattern)) throw std::runtime_error("mkdtemp");
    path_ = pattern;
  }
  ~tempDir() {
    std::error_code ec;
    std::filesystem::remove_all(path_, ec);
  }
  tempDir(const tempDir&) = delete;
  tempDir& operator=(const tempDir&) = delete;
  const std::string& path() const { return path_; }
  std::string file(const std::string& name) const { return path_ + "/" + name; }

 private:
  std::string path_;
};

inline std::string quoted(const std::string& s) {
  std::string out = "'";
  for (char c : s) out += c == '\'' ? std::string("'\\''") : std::string(1, c);
  return out + "'";
}

// Standard output of a shell command run in dir.
inline std::string run(const std::string& command, const std::string& dir = "/tmp") {
  const std::string full = "cd " + quoted(dir) + " && " + command + " 2>/dev/null";
  std::string text;
  FILE* p = popen(full.c_str(), "r");
  if (!p) throw std::runtime_error("popen " + command);
  char buf[1024];
  while (std::fgets(buf, sizeof buf, p)) text += buf;
  pclose(p);
  return text;
}

// What ft8code or ft4code says of one message. Bit strings hold '0' and '1'.
struct encoding {
  std::string message;    // 77 bits as sent (for FT4 before the XOR)
  std::string sent;       // 77 bits after the XOR (FT4), the same as message for FT8
  std::string scrambler;  // FT4's XOR sequence
  std::string crc;        // 14 bits
  std::string parity;     // 83 bits
  std::string symbols;    // channel tones, one digit each (FT4's two ramp symbols included)
  std::string codeword() const { return sent + crc + parity; }
};

inline encoding peerEncoding(const std::string& program, const std::string& message) {
  const std::string out = run(program + " " + quoted(message));
  std::istringstream in(out);
  std::vector<std::string> lines;
  for (std::string l; std::getline(in, l);) lines.push_back(l);
  auto after = [&](const std::string& heading) {
    for (std::size_t i = 0; i + 1 < lines.size(); ++i)
      if (lines[i].rfind(heading, 0) == 0) {
        std::string next;
        for (char c : lines[i + 1])
          if (c == '0' || c == '1') next += c;
        return next;
      }
    throw std::runtime_error(program + " printed no " + heading + " for " + message);
  };
  encoding e;
  if (program == "ft4code") {
    e.message = after("Source-encoded message before scrambling");
    e.scrambler = after("Scrambling vector");
    e.sent = after("Source-encoded message after scrambling");
  } else {
    e.message = e.sent = after("Source-encoded message, 77 bits");
  }
  e.crc = after("14-bit CRC");
  e.parity = after("83 Parity bits");
  for (std::size_t i = 0; i + 2 < lines.size(); ++i)
    if (lines[i].rfind("Channel symbols", 0) == 0)
      for (char c : lines[i + 2])
        if (c >= '0' && c <= '7') e.symbols += c;
  return e;
}

inline encoding ft8code(const std::string& message) { return peerEncoding("ft8code", message); }
inline encoding ft4code(const std::string& message) { return peerEncoding("ft4code", message); }

inline std::vector<std::int16_t> readSamples(const std::string& wavPath) {
  std::ifstream f(wavPath, std::ios::binary);
  std::vector<char> bytes((std::istreambuf_iterator<char>(f)), std::istreambuf_iterator<char>());
  if (bytes.size() < 44) throw std::runtime_error("short wav " + wavPath);
  std::vector<std::int16_t> s((bytes.size() - 44) / 2);
  std::memcpy(s.data(), bytes.data() + 44, s.size() * 2);
  return s;
}

// ft8sim's noiseless 15-s slot of a message, scaled to unit amplitude; the signal starts at
// 0.5 s + dt.
struct ft8simRequest {
  std::string message;
  double f0;
  double dt;
};

// One ft8sim process per request, all at once.
inline std::vector<std::vector<float>> ft8simSignals(const tempDir& dir,
                                                     const std::vector<ft8simRequest>& requests) {
  std::string script;
  for (std::size_t i = 0; i < requests.size(); ++i) {
    const std::string sub = dir.file("sim" + std::to_string(i));
    std::filesystem::create_directories(sub);
    char args[64];
    std::snprintf(args, sizeof args, " %.2f %.3f 0 0 1 99", requests[i].f0, requests[i].dt);
    script += "(cd " + quoted(sub) + " && ft8sim " + quoted(requests[i].message) + args + " >/dev/null) & ";
  }
  run(script + "wait");
  std::vector<std::vector<float>> out;
  for (std::size_t i = 0; i < requests.size(); ++i) {
    const std::string sub = dir.file("sim" + std::to_string(i));
    const std::vector<std::int16_t> s = readSamples(sub + "/000000_000001.wav");
    std::filesystem::remove_all(sub);
    std::vector<float> x(s.size());
    for (std::size_t k = 0; k < s.size(); ++k) x[k] = static_cast<float>(s[k]) / 32767.0f;
    out.push_back(std::move(x));
  }
  return out;
}

inline std::vector<float> ft8simSignal(const tempDir& dir, const std::string& message, double f0,
                                       double dt) {
  return ft8simSignals(dir, {{message, f0, dt}}).front();
}

// An FT4 transmission of the given channel tones (105 of them, the ramp symbols included) at
// unit amplitude in a slot of `length` samples, starting at sample `start`.
inline std::vector<float> ft4Signal(const std::string& tones, double f0, int start,
                                    int length = 90000) {
  constexpr int nsps = 576;
  constexpr double spacing = 12000.0 / nsps;
  const double c = M_PI * std::sqrt(2.0 / std::log(2.0));  // BT = 1
  auto pulse = [&](double t) { return 0.5 * (std::erf(c * (t + 0.5)) - std::erf(c * (t - 0.5))); };
  const int n = static_cast<int>(tones.size());
  std::vector<float> x(static_cast<std::size_t>(length), 0.0f);
  double phase = 0.0;
  for (int j = 0; j < n * nsps; ++j) {
    const double t = (j + 0.5) / nsps;  // in symbols
    double tone = 0.0;
    for (int i = std::max(0, static_cast<int>(t) - 3); i < std::min(n, static_cast<int>(t) + 4); ++i)
      tone += (tones[static_cast<std::size_t>(i)] - '0') * pulse(t - i - 0.5);
    const int at = start + j;
    if (at >= 0 && at < length) x[static_cast<std::size_t>(at)] = static_cast<float>(std::sin(phase));
    phase = std::fmod(phase + 2.0 * M_PI * (f0 + tone * spacing) / sampleRate, 2.0 * M_PI);
  }
  return x;
}

// Amplitude of a unit-amplitude signal for an SNR in 2500 Hz over noise of noiseSigma.
inline double amplitudeFor(double snrDb) {
  return std::sqrt(2.0 * std::pow(10.0, snrDb / 10.0) * noiseSigma * noiseSigma * 2500.0 /
                   (sampleRate / 2.0));
}

// Sum of the signals at the given amplitudes plus Gaussian noise of standard deviation sigma
// (Box-Muller over a 64-bit Mersenne twister, so the same seed gives the same file everywhere),
// rounded to 16 bits.
inline std::vector<std::int16_t> mix(const std::vector<std::vector<float>>& signals,
                                     const std::vector<double>& amplitudes, double sigma,
                                     std::uint64_t seed, std::size_t length) {
  std::vector<double> sum(length, 0.0);
  for (std::size_t s = 0; s < signals.size(); ++s)
    for (std::size_t i = 0; i < length && i < signals[s].size(); ++i)
      sum[i] += amplitudes[s] * signals[s][i];
  std::mt19937_64 rng(seed);
  auto uniform = [&] { return (static_cast<double>(rng() >> 11) + 0.5) / 9007199254740992.0; };
  for (std::size_t i = 0; i < length; i += 2) {
    const double r = sigma * std::sqrt(-2.0 * std::log(uniform()));
    const double a = 2.0 * M_PI * uniform();
    sum[i] += r * std::cos(a);
    if (i + 1 < length) sum[i + 1] += r * std::sin(a);
  }
  std::vector<std::int16_t> out(length);
  for (std::size_t i = 0; i < length; ++i)
    out[i] = static_cast<std::int16_t>(std::lround(std::clamp(sum[i], -32768.0, 32767.0)));
  return out;
}

// The layout of a WAV file to write; the defaults make the 16-bit mono PCM file ft8decode reads.
struct wavLayout {
  std::uint16_t format = 1;
  std::uint16_t channels = 1;
  std::uint16_t bitsPerSample = 16;
  std::uint32_t rate = sampleRate;
  std::uint32_t fmtSize = 16;
  bool listChunk = false;        // an odd-sized LIST chunk between "fmt " and "data"
  std::int64_t dataSize = -1;    // the data chunk's stated size; -1: the true size
};

inline void put32(std::string& s, std::uint32_t v) {
  for (int i = 0; i < 4; ++i) s += static_cast<char>((v >> (8 * i)) & 0xFF);
}
inline void put16(std::string& s, std::uint16_t v) {
  s += static_cast<char>(v & 0xFF);
  s += static_cast<char>(v >> 8);
}

inline void writeWav(const std::string& path, const std::string& data, const wavLayout& l = {}) {
  std::string fmt;
  const std::uint16_t blockAlign = static_cast<std::uint16_t>(l.channels * l.bitsPerSample / 8);
  put16(fmt, l.format);
  put16(fmt, l.channels);
  put32(fmt, l.rate);
  put32(fmt, l.rate * blockAlign);
  put16(fmt, blockAlign);
  put16(fmt, l.bitsPerSample);
  fmt.resize(l.fmtSize, '\0');
  std::string body = "WAVE";
  body += "fmt ";
  put32(body, l.fmtSize);
  body += fmt;
  if (l.listChunk) {
    body += "LIST";
    put32(body, 23);
    body += "INFO" + std::string(19, 'x');
    body += '\0';  // the pad byte of an odd-sized chunk
  }
  body += "data";
  put32(body, static_cast<std::uint32_t>(l.dataSize >= 0 ? l.dataSize : std::int64_t(data.size())));
  body += data;
  std::string file = "RIFF";
  put32(file, static_cast<std::uint32_t>(body.size()));
  std::ofstream(path, std::ios::binary) << file << body;
}

inline std::string bytesOf(const std::vector<std::int16_t>& samples) {
  return std::string(reinterpret_cast<const char*>(samples.data()), samples.size() * 2);
}

inline void writeWav(const std::string& path, const std::vector<std::int16_t>& samples) {
  writeWav(path, bytesOf(samples));
}

// The messages jt9 decodes from a file (mode flag "-8" or "-5"), as ft8code/ft4code bit strings
// so that they compare with the sent bits whatever text form jt9 prints.
inline std::vector<std::string> jt9Decodes(const tempDir& dir, const std::string& wavPath,
                                           const std::string& modeFlag) {
  const std::string sub = dir.file("jt9");
  std::filesystem::create_directories(sub);
  const std::string out = run("jt9 " + modeFlag + " " + quoted(wavPath), sub);
  std::istringstream in(out);
  std::vector<std::string> bits;
  for (std::string l; std::getline(in, l);) {
    // jt9 marks an FT8 decode with "~" and an FT4 one with "+".
    auto mark = l.find(" ~ ");
    if (mark == std::string::npos) mark = l.find(" + ");
    if (mark == std::string::npos) continue;
    std::string text = l.substr(mark + 3);
    text.erase(0, text.find_first_not_of(' '));
    text.erase(text.find_last_not_of(' ') + 1);
    bits.push_back(ft8code(text).message);
  }
  return bits;
}

}  // namespace vc::test::ft8
