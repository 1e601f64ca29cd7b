// The chirp mode made through its exports: its chirps against their closed form, its Golay
// tables against long division, its receiver on its own transmission and on a test-made chirp
// sequence carrying code words, and its one-off trace file.
#include <gtest/gtest.h>

#include <fcntl.h>

#include <cmath>
#include <complex>
#include <cstdint>
#include <filesystem>
#include <fstream>
#include <random>
#include <set>
#include <string>
#include <vector>

#include "chain/modeTestKit.h"
#include "modes/chirp/chirpyModDemod.h"
#include "runtime/logging.h"

extern "C" {
void* chirpyModDemod_create();
void chirpyModDemod_release(void*);
}

namespace vc {
// What the tests read of a receiver.
struct chirpyProbe {
  static const slotRecord& slot(const chirpyModDemod& m, int s) { return m.slots_[static_cast<std::size_t>(s)]; }
};
}  // namespace vc

namespace {

using namespace vc::test;
using vc::complexFloat;

// Whether this process holds path open, every time close-on-exec.
::testing::AssertionResult closeOnExecWhereOpen(const std::string& path) {
  const auto file = std::filesystem::canonical(path);
  int open = 0;
  for (const auto& entry : std::filesystem::directory_iterator("/proc/self/fd")) {
    std::error_code error;
    if (std::filesystem::read_symlink(entry.path(), error) != file) continue;
    ++open;
    const int flags = ::fcntl(std::stoi(entry.path().filename().string()), F_GETFD);
    if (flags < 0 || (flags & FD_CLOEXEC) == 0)
      return ::testing::AssertionFailure() << entry.path() << " is inherited by programs started now";
  }
  if (open == 0) return ::testing::AssertionFailure() << path << " is not open";
  return ::testing::AssertionSuccess();
}

struct chirpMode {
  void* handle;
  std::shared_ptr<vc::chirpyModDemod> mode;
  chirpMode() {
    startLibraryOnce();
    handle = chirpyModDemod_create();
    mode = vc::handleAs<vc::chirpyModDemod>(handle);
  }
  ~chirpMode() { chirpyModDemod_release(handle); }
  std::vector<complexFloat> transmit(std::size_t blocks) {
    std::vector<complexFloat> tx;
    vc::buff<complexFloat> mic(512), out(512);
    for (std::size_t b = 0; b < blocks; ++b) {
      mode->modulate(mic, out);
      tx.insert(tx.end(), out.data, out.data + out.count);
    }
    return tx;
  }
  void receive(const std::vector<complexFloat>& iq) {
    vc::buff<complexFloat> block(512);
    for (std::size_t at = 0; at + 512 <= iq.size(); at += 512) {
      for (std::size_t i = 0; i < 512; ++i) block[i] = iq[at + i];
      mode->demodulate(block);
    }
  }
  // The slot whose last comparison differed most: where the matched filters peak.
  int peakSlot() const {
    int best = 0;
    for (int s = 1; s < 256; ++s)
      if (vc::chirpyProbe::slot(*mode, s).difference > vc::chirpyProbe::slot(*mode, best).difference) best = s;
    return best;
  }
};

// The chirp's phase in closed form: the sum of the steps up to and including sample i.
complexFloat chirpSample(std::size_t i) {
  const double n = 4096, rate = 48000, f0 = 0, f1 = 3000;
  const double k = static_cast<double>(i);
  const double phase = 2 * M_PI / rate * (f0 * (k + 1) + (f1 - f0) / n * k * (k + 1) / 2);
  return complexFloat(static_cast<float>(0.97 * std::cos(phase)), static_cast<float>(0.97 * std::sin(phase)));
}

std::vector<complexFloat> upChirp() {
  std::vector<complexFloat> c(4096);
  for (std::size_t i = 0; i < 4096; ++i) c[i] = chirpSample(i);
  return c;
}

std::vector<complexFloat> rotated() {
  const auto up = upChirp();
  std::vector<complexFloat> r(4096);
  for (std::size_t k = 0; k < 4096; ++k) r[k] = up[(k + 2048) % 4096];
  return r;
}

// GF(2) long division by g(x) = 0xC75, written out bit by bit.
int32_t remainderOf(int32_t x) {
  for (int bit = 22; bit >= 11; --bit)
    if (x & (1 << bit)) x ^= 0xC75 << (bit - 11);
  return x;
}

int32_t codeWord(int32_t data) { return (data << 11) | remainderOf(data << 11); }

TEST(chirpMode, sendsTheRotatedChirpFirstThenAlternates) {
  vc::buff<complexFloat> made(4096);
  vc::makeChirp(made, 48000, 0, 3000);
  EXPECT_EQ(made[0], complexFloat(0.97f, 0.0f));
  for (std::size_t i = 0; i < 4096; ++i) {
    ASSERT_NEAR(made[i].real(), chirpSample(i).real(), 2e-4) << i;
    ASSERT_NEAR(made[i].imag(), chirpSample(i).imag(), 2e-4) << i;
  }
  chirpMode m;
  const auto tx = m.transmit(3 * 8);
  for (std::size_t i = 0; i < tx.size(); ++i) {
    const std::size_t k = i % 4096;
    const complexFloat want = (i / 4096) % 2 == 0 ? made[(k + 2048) % 4096] : made[k];
    ASSERT_EQ(tx[i], want) << i;
  }
}

TEST(chirpMode, golayTablesCorrectEveryErrorOfUpToThreeBits) {
  std::set<int32_t> syndromes;
  std::vector<int32_t> patterns;
  for (int32_t e = 0; e < (1 << 23); ++e)
    if (__builtin_popcount(static_cast<unsigned>(e)) <= 3) {
      patterns.push_back(e);
      syndromes.insert(remainderOf(e));
      ASSERT_EQ(vc::golaySyndrome(e), remainderOf(e)) << e;
    }
  EXPECT_EQ(patterns.size(), 2048u);
  EXPECT_EQ(syndromes.size(), 2048u);
  const auto& t = vc::golay();
  for (int32_t e : patterns) ASSERT_EQ(t.errorPattern[static_cast<std::size_t>(remainderOf(e))], e);

  std::mt19937 gen(23);
  for (int word = 0; word < 24; ++word) {
    const int32_t data = static_cast<int32_t>(gen() & 0xFFF);
    for (int32_t e : patterns) {
      vc::chirpBitDecoder d;
      const int32_t received = codeWord(data) ^ e;
      for (int bit = 22; bit >= 0; --bit) d.addBit((received >> bit) & 1);
      ASSERT_EQ(d.data, data) << word << " " << e;
      ASSERT_EQ(d.averageWeight, 0.5 * __builtin_popcount(static_cast<unsigned>(e)) + 1.0);
    }
  }
}

TEST(chirpMode, itsOwnTransmissionAlternatesAtOneSlot) {
  chirpMode m;
  const auto tx = m.transmit(8 * 40);
  int slot = -1;
  int lastBit = -1;
  for (int period = 0; period < 40; ++period) {
    m.receive(std::vector<complexFloat>(tx.begin() + period * 4096, tx.begin() + (period + 1) * 4096));
    if (period < 2) continue;  // the filters fill with the first chirp
    const int peak = m.peakSlot();
    if (slot < 0) slot = peak;
    ASSERT_EQ(peak, slot) << period;
    const auto& r = vc::chirpyProbe::slot(*m.mode, slot);
    const auto& d = r.decoders[r.decoders[0].bitCounter != 0 ? 0 : 1];
    const int bit = d.shiftRegister & 1;
    if (lastBit >= 0) {
      ASSERT_NE(bit, lastBit) << period;
    }
    lastBit = bit;
    // Clear: the matched chirp stands far above the other at the peak.
    ASSERT_GT(r.difference, 0.5 * std::max(r.averageA, r.averageB)) << period;
  }
}

TEST(chirpMode, chirpsCarryingCodeWordsDriveOneAlignmentToWeightZero) {
  const auto up = upChirp(), rot = rotated();
  std::mt19937 gen(5);
  std::vector<int32_t> words;
  std::vector<complexFloat> iq;
  for (int w = 0; w < 14; ++w) {
    words.push_back(static_cast<int32_t>(gen() & 0xFFF));
    const int32_t c = codeWord(words.back());
    for (int bit = 22; bit >= 0; --bit) {
      const auto& chirp = (c >> bit) & 1 ? up : rot;
      iq.insert(iq.end(), chirp.begin(), chirp.end());
    }
  }
  chirpMode m;
  m.receive(iq);
  const auto& r = vc::chirpyProbe::slot(*m.mode, m.peakSlot());
  std::size_t best = 0;
  for (std::size_t k = 1; k < 23; ++k)
    if (r.decoders[k].averageWeight < r.decoders[best].averageWeight) best = k;
  EXPECT_LT(r.decoders[best].averageWeight, 0.01);
  // The code is cyclic, so an alignment one bit off meets words a bit or two from code words;
  // none but the right one comes near zero.
  for (std::size_t k = 0; k < 23; ++k)
    if (k != best) {
      EXPECT_GT(r.decoders[k].averageWeight, 0.25) << k;
    }
  // The word it last completed is one of those sent, read back whole.
  EXPECT_NE(std::find(words.begin(), words.end(), r.decoders[best].data), words.end());
}

TEST(chirpMode, theTraceIsWrittenOnceAfterTransmittingAndNeverBefore) {
  chirpMode m;
  const std::string path = vc::chirpyModDemod::tracePath();
  EXPECT_EQ(path, vc::dumpFileName().substr(0, vc::dumpFileName().size() - 9) + ".chirp.csv");
  std::filesystem::remove(path);
  m.receive(std::vector<complexFloat>(512 * 8 * 200, complexFloat(0.1f, 0.0f)));
  EXPECT_FALSE(std::filesystem::exists(path));
  const auto tx = m.transmit(1);
  (void)tx;
  const std::size_t blocks = 160 * 8 + 7680 / 32 + 50;
  const std::vector<complexFloat> block(512, complexFloat(0.1f, 0.0f));
  std::size_t received = 0;
  while (received < blocks && !std::filesystem::exists(path)) {
    m.receive(block);
    ++received;
  }
  // While it is being written, a program the front end starts does not inherit the trace.
  ASSERT_TRUE(closeOnExecWhereOpen(path));
  for (; received < blocks; ++received) m.receive(block);
  std::ifstream f(path);
  int rows = 0;
  for (std::string line; std::getline(f, line);) {
    ++rows;
    ASSERT_EQ(std::count(line.begin(), line.end(), ','), 2) << line;
  }
  EXPECT_EQ(rows, 7680);
  std::filesystem::remove(path);
}

TEST(chirpMode, aBlockOfAnotherLengthStillGivesItsAudio) {
  chirpMode m;
  for (std::size_t n : {0u, 1u, 100u, 1024u}) {
    vc::buff<complexFloat> block(n);
    for (std::size_t i = 0; i < n; ++i) block[i] = complexFloat(static_cast<float>(i), 1.0f);
    const auto out = m.mode->demodulate(block);
    ASSERT_EQ(out.count, n);
    for (std::size_t i = 0; i < n; ++i) ASSERT_EQ(out[i], static_cast<float>(i));
  }
}

}  // namespace
