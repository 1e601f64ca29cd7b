// The signal generator made and set through its exports, its transmit blocks measured by numpy.
#include "chain/sigGenModDemod.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>

#include "modeTestKit.h"

extern "C" {
void* sigGenModDemod_create();
void sigGenModDemod_release(void*);
void sigGenModDemod_setampl1(void*, double);
void sigGenModDemod_setampl2(void*, double);
void sigGenModDemod_setfreq2(void*, double);
}

namespace {

using namespace vc::test;

// Owns one generator made through the exports. The amplitudes and the offset are set and settled
// before mode is fetched, so a test starts with its own values in force. The destructor's body
// runs before the members go, so the handle is released while mode still holds its reference.
struct generator {
  void* handle;
  std::shared_ptr<vc::sigGenModDemod> mode;
  generator(double a1, double a2, double f2) {
    startLibraryOnce();
    handle = sigGenModDemod_create();
    sigGenModDemod_setampl1(handle, a1);
    sigGenModDemod_setampl2(handle, a2);
    sigGenModDemod_setfreq2(handle, f2);
    EXPECT_TRUE(settle(handle));
    mode = vc::handleAs<vc::sigGenModDemod>(handle);
  }
  ~generator() { sigGenModDemod_release(handle); }
};

// A level to expect at hz, the signed offset from the carrier: negative lies below it.
struct line {
  double hz;
  double db;  // expected level; below -40 means absent
};

struct generatorCase {
  const char* what;
  double ampl1, ampl2, freq2;
  std::vector<line> lines;
};

TEST(sigGenMode, sendsTheCarrierAndTheOffsetToneAtTheirLevels) {
  // Half amplitude is 20 log10(0.5) = -6.0206 dB. The -100 entries only mark a tone as absent; the
  // bound tested for them is -40 dB.
  const std::vector<generatorCase> cases = {
      {"tone alone above the carrier", 0, 1, 200, {{200, 0}, {0, -100}, {-200, -100}}},
      {"negative offset below the carrier", 0, 1, -300, {{-300, 0}, {300, -100}}},
      {"two tones", 0.5, 0.5, 1000, {{0, -6.0206}, {1000, -6.0206}, {-1000, -100}}},
      {"defaults: a steady carrier", 1, 0, 200, {{0, 0}, {200, -100}}},
  };
  for (const auto& c : cases) {
    generator g(c.ampl1, c.ampl2, c.freq2);
    // The input is all zeros, so what is measured comes from the generator alone.
    const cvec tx = modulateAll(*g.mode, fvec(48 * 512, 0.0f));
    std::vector<double> hzs;
    for (const auto& l : c.lines) hzs.push_back(l.hz);
    const auto levels = complexTonesDb(tx, hzs, 48000, 0);
    for (std::size_t k = 0; k < c.lines.size(); ++k) {
      const auto& l = c.lines[k];
      const double db = levels.at(k);
      if (l.db < -40)
        EXPECT_LT(db, -40) << c.what << " at " << l.hz;
      else
        EXPECT_NEAR(db, l.db, 0.05) << c.what << " at " << l.hz;
    }
  }
}

TEST(sigGenMode, aNewOffsetChangesTheToneWithoutAPhaseJump) {
  generator g(0, 1, 200);
  cvec tx = modulateAll(*g.mode, fvec(4 * 512, 0.0f));
  sigGenModDemod_setfreq2(g.handle, -1000);
  ASSERT_TRUE(settle(g.handle));
  const cvec more = modulateAll(*g.mode, fvec(4 * 512, 0.0f));
  tx.insert(tx.end(), more.begin(), more.end());
  // Radians per sample: 200 Hz turns by about 0.0262, -1000 Hz by about -0.1309.
  const double slow = 2 * M_PI * 200 / 48000, fast = -2 * M_PI * 1000 / 48000;
  for (std::size_t i = 1; i < tx.size(); ++i) {
    const double step = std::arg(std::complex<double>(tx[i]) / std::complex<double>(tx[i - 1]));
    // Sample 2048 is the first after the change, and its step back to sample 2047 spans the two
    // runs. A phase that restarted or jumped would fail there.
    const double want = i < 4 * 512 ? slow : fast;
    ASSERT_NEAR(step, want, 1e-4) << i;
    ASSERT_NEAR(std::abs(tx[i]), 1.0, 1e-5) << i;
  }
}

TEST(sigGenMode, anOffsetThatIsNotANumberLeavesNoLastingFault) {
  generator g(0.5, 0.5, std::numeric_limits<double>::quiet_NaN());
  // Runs two blocks with the NaN in force and drops the output. A NaN added into a running phase
  // would stay in every later sum.
  modulateAll(*g.mode, fvec(2 * 512, 0.0f));
  sigGenModDemod_setfreq2(g.handle, 500);
  ASSERT_TRUE(settle(g.handle));
  const cvec tx = modulateAll(*g.mode, fvec(32 * 512, 0.0f));
  for (const auto& s : tx) ASSERT_TRUE(std::isfinite(s.real()) && std::isfinite(s.imag()));
  EXPECT_NEAR(complexToneDb(tx, 500, 48000, 0), -6.0206, 0.05);
}

TEST(sigGenMode, receivesTheRealParts) {
  generator g(1, 0, 200);
  const cvec iq = soxTone(700, 0.1, 48000);
  const fvec audio = demodulateAll(*g.mode, iq);
  // Only whole blocks of 512 come out: 4800 samples would give 9 blocks, 4608 samples.
  ASSERT_EQ(audio.size(), iq.size() / 512 * 512);
  // Exact equality, so any gain or filtering on the way would fail.
  for (std::size_t i = 0; i < audio.size(); ++i) ASSERT_EQ(audio[i], iq[i].real());
}

}  // namespace
