// What the keyboard-mode tests share: a mode made through its create export and attached to a
// channel of the test radio, its transmit and receive operations run on the channel's executor
// as the channel runs them, a whole transmission through the channel's keyed path, the text
// events it raises as getUpdates delivers them, International Morse from the code chart,
// standard output captured at the descriptor, and 16-bit sound files for the peers.
#pragma once

#include <fcntl.h>
#include <unistd.h>

#include <cmath>
#include <complex>
#include <cstdint>
#include <cstdio>
#include <iostream>
#include <map>
#include <memory>
#include <mutex>
#include <random>
#include <string>
#include <vector>

#include "chain/channelRig.h"
#include "chain/modeTestKit.h"
#include "ft8Peers.h"
#include "runtime/apiHandle.h"

extern "C" {
void Radio_setRadioPtt(void*, bool);
void Radio_setcwInternal(void*, bool);
}

namespace vc::test {

using complexFloat = vc::complexFloat;
using cvec = std::vector<complexFloat>;
using fvec = std::vector<float>;
using ft8::quoted;
using ft8::run;
using ft8::tempDir;

// The texts a text event delivered, joined; one collector per tag.
template <int Tag>
struct textEvents {
  static std::mutex& lock() {
    static std::mutex l;
    return l;
  }
  static std::string& text() {
    static std::string t;
    return t;
  }
  static int& calls() {
    static int c = 0;
    return c;
  }
  static void onText(const char* t) {
    std::lock_guard<std::mutex> l(lock());
    text() += t;
    ++calls();
  }
  static std::string take() {
    getUpdates();
    std::lock_guard<std::mutex> l(lock());
    std::string t;
    t.swap(text());
    calls() = 0;
    return t;
  }
};
using sentEvents = textEvents<1>;
using decodedEvents = textEvents<2>;

// The ptt values the channel's bound callback received.
struct pttEvents {
  static std::vector<bool>& seen() {
    static std::vector<bool> v;
    return v;
  }
  static void onPtt(bool on) { seen().push_back(on); }
  static std::vector<bool> take() {
    getUpdates();
    std::vector<bool> v;
    v.swap(seen());
    return v;
  }
};

// A mode made with its create export, attached to a started channel of its own test radio.
template <class M>
class keyboardRig {
 public:
  keyboardRig(void* handle, void (*release)(void*)) : handle(handle), release_(release), mode(handleAs<M>(handle)) {
    rig = std::make_unique<channelRig>(48000, 7100000, mode);
    radioHandle = newHandle(rig->radio);
    vtrx_bindptt(rig->h, pttEvents::onPtt);
    sentEvents::take();
    decodedEvents::take();
    pttEvents::take();
  }
  ~keyboardRig() {
    releaseHandle(radioHandle);
    rig.reset();
    release_(handle);
  }

  // The mode's export tasks have run.
  void settle() { EXPECT_TRUE(vc::test::settle(handle)); }
  void setPtt(bool on) {
    vtrx_setptt(rig->h, on);
    rig->settle();
  }

  // n transmit samples in blocks of `block`, on the channel's executor.
  cvec transmit(std::size_t n, std::size_t block = 512) {
    cvec out;
    out.reserve(n);
    rig->onChannel([&] {
      buff<complexFloat> mic(block, complexFloat(0.0f, 0.0f)), tx(block);
      while (out.size() < n) {
        const std::size_t len = std::min(block, n - out.size());
        buff<complexFloat> view = tx;
        view.count = len;
        view.fill(complexFloat(0.0f, 0.0f));
        buff<complexFloat> micView = mic;
        micView.count = len;
        mode->modulate(micView, view);
        out.insert(out.end(), view.data, view.data + len);
      }
    });
    return out;
  }
  // What a transmitting radio takes from the channel: ptt set, then one 126-sample block asked for
  // at a time until the mode has released ptt, the channel's tail has run out and the radio's own
  // ptt is off (or maxSamples have gone by). The blocks as they reached the radio.
  cvec transmitKeyed(std::size_t maxSamples) {
    testRadio& radio = *rig->radio;
    radio.onExecutor([&] {
      radio.canTransmit.clientSet(true);
      radio.transmitted.clear();
    });
    setPtt(true);
    bool keyed = true;
    constexpr int ticksARound = 400;
    for (std::size_t asked = 0; keyed && asked < maxSamples; asked += ticksARound * 126) {
      radio.tickTransmitter(ticksARound, rig->channel);
      radio.onExecutor([&] { keyed = radio.ptt.get(); });
    }
    EXPECT_FALSE(keyed) << "the transmission did not end within " << maxSamples << " samples";
    cvec out;
    radio.onExecutor([&] {
      for (const auto& b : radio.transmitted) out.insert(out.end(), b.begin(), b.end());
    });
    return out;
  }
  // The IQ through demodulate in 512-sample blocks, on the channel's executor.
  fvec receive(const cvec& iq) {
    fvec audio;
    rig->onChannel([&] {
      buff<complexFloat> block(512);
      for (std::size_t at = 0; at + 512 <= iq.size(); at += 512) {
        for (std::size_t i = 0; i < 512; ++i) block[i] = iq[at + i];
        const buff<float> out = mode->demodulate(block);
        audio.insert(audio.end(), out.data, out.data + out.count);
      }
    });
    return audio;
  }

  void* handle;
  void (*release_)(void*);
  std::shared_ptr<M> mode;
  std::unique_ptr<channelRig> rig;
  void* radioHandle = nullptr;
};

// Standard output at the descriptor, into a file, while it lives.
class stdoutCapture {
 public:
  stdoutCapture() {
    std::cout.flush();
    std::fflush(stdout);
    saved_ = dup(1);
    const int fd = open(dir_.file("stdout").c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
    dup2(fd, 1);
    close(fd);
  }
  ~stdoutCapture() { stop(); }
  std::string stop() {
    if (saved_ >= 0) {
      std::cout.flush();
      std::fflush(stdout);
      dup2(saved_, 1);
      close(saved_);
      saved_ = -1;
    }
    return readFile(dir_.file("stdout"));
  }

 private:
  tempDir dir_;
  int saved_ = -1;
};

// International Morse for the letters and digits, written here from the code chart.
inline const std::map<char, std::string>& morseChart() {
  static const std::map<char, std::string> c = {
      {'a', ".-"},    {'b', "-..."},  {'c', "-.-."},  {'d', "-.."},   {'e', "."},     {'f', "..-."},
      {'g', "--."},   {'h', "...."},  {'i', ".."},    {'j', ".---"},  {'k', "-.-"},   {'l', ".-.."},
      {'m', "--"},    {'n', "-."},    {'o', "---"},   {'p', ".--."},  {'q', "--.-"},  {'r', ".-."},
      {'s', "..."},   {'t', "-"},     {'u', "..-"},   {'v', "...-"},  {'w', ".--"},   {'x', "-..-"},
      {'y', "-.--"},  {'z', "--.."},  {'0', "-----"}, {'1', ".----"}, {'2', "..---"}, {'3', "...--"},
      {'4', "....-"}, {'5', "....."}, {'6', "-...."}, {'7', "--..."}, {'8', "---.."}, {'9', "----."},
  };
  return c;
}

// Every key of a mode's Morse table: the chart's letters in both cases and its digits, then the
// signs the mode keys its own way; the text of those keys and the elements each should give.
struct morseKeys {
  std::string text;
  std::vector<std::string> elements;
};
inline morseKeys chartKeys(const std::vector<std::pair<char, std::string>>& signs) {
  std::vector<std::pair<char, std::string>> keys(morseChart().begin(), morseChart().end());
  for (char c = 'a'; c <= 'z'; ++c) keys.push_back({static_cast<char>(c - 'a' + 'A'), morseChart().at(c)});
  keys.insert(keys.end(), signs.begin(), signs.end());
  morseKeys k;
  for (const auto& [c, code] : keys) {
    k.text += c;
    k.elements.push_back(code);
  }
  return k;
}

// The letters that runs of (keyed, length) spell: a mark of two units or more is a dash, a gap of
// two or more ends the letter.
inline std::vector<std::string> lettersOf(const std::vector<std::pair<bool, std::size_t>>& runs, std::size_t unit) {
  std::vector<std::string> letters(1);
  for (const auto& [on, length] : runs) {
    if (on)
      letters.back() += length < 2 * unit ? '.' : '-';
    else if (length >= 2 * unit && !letters.back().empty())
      letters.emplace_back();
  }
  if (letters.back().empty()) letters.pop_back();
  return letters;
}

// Real samples as a 16-bit 48 kHz mono WAV file.
inline void writeWav48k(const std::string& path, const fvec& samples) {
  std::string data;
  for (float s : samples) {
    const auto v = static_cast<int16_t>(std::lround(std::clamp(s, -1.0f, 1.0f) * 32767.0f));
    ft8::put16(data, static_cast<uint16_t>(v));
  }
  ft8::wavLayout layout;
  layout.rate = 48000;
  ft8::writeWav(path, data, layout);
}

// Any sound file sox reads, as 48 kHz mono samples scaled to +-1.
inline fvec readSound48k(const tempDir& dir, const std::string& path) {
  const std::string raw = dir.file("read.raw");
  run("sox " + quoted(path) + " -t raw -e floating-point -b 32 -c 1 -r 48000 " + quoted(raw));
  const std::string bytes = readFile(raw);
  fvec s(bytes.size() / 4);
  std::memcpy(s.data(), bytes.data(), s.size() * 4);
  return s;
}

// Real samples plus white Gaussian noise whose power in `bandHz` is snrDb below the signal's
// power; the same every run.
inline fvec withNoise(const fvec& x, double signalPower, double snrDb, double bandHz, unsigned seed) {
  const double noiseInBand = signalPower / std::pow(10.0, snrDb / 10.0);
  const double sigma = std::sqrt(noiseInBand * 24000.0 / bandHz);
  std::mt19937 gen(seed);
  std::normal_distribution<double> noise(0.0, sigma);
  fvec out(x.size());
  for (std::size_t i = 0; i < x.size(); ++i) out[i] = static_cast<float>(x[i] + noise(gen));
  return out;
}

// The fewest edits that turn `want` into some stretch of `got`: the errors of a decoder whose
// output starts and ends with whatever it made of the signal's lead-in and tail.
inline std::size_t editsWithin(const std::string& want, const std::string& got) {
  std::vector<std::size_t> prev(got.size() + 1, 0), cur(got.size() + 1);
  for (std::size_t i = 1; i <= want.size(); ++i) {
    cur[0] = i;
    for (std::size_t j = 1; j <= got.size(); ++j)
      cur[j] = std::min({prev[j] + 1, cur[j - 1] + 1, prev[j - 1] + (want[i - 1] == got[j - 1] ? 0 : 1)});
    prev.swap(cur);
  }
  return *std::min_element(prev.begin(), prev.end());
}

// The library's log, written on its own thread, holds the line.
inline bool logged(const std::string& line) {
  return eventually([&] { return readFile(tempLogPathForUnit("channel")).find(line) != std::string::npos; });
}

inline std::string lowered(std::string s) {
  for (auto& c : s) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  return s;
}

}  // namespace vc::test
