// The placeholder FSK mode through its exports: its settings change nothing in the signal.
#include "modes/rtty/fskModDemod.h"

#include <gtest/gtest.h>

#include "keyboardKit.h"

extern "C" {
void* fskModDemod_create();
void fskModDemod_release(void*);
void fskModDemod_setf0(void*, int32_t);
void fskModDemod_setf1(void*, int32_t);
void fskModDemod_setbaud(void*, int32_t);
}

namespace {

using namespace vc::test;

TEST(fskMode, leavesTheTransmitBlockAloneAndReceivesSilenceWhateverItsSettings) {
  // One instance serves all three rounds below, so each set of values is applied on top of the
  // previous one.
  keyboardRig<vc::fskModDemod> m(fskModDemod_create(), fskModDemod_release);
  const cvec iq = toneIQ(4 * 512, 1000, 0.5, 48000);
  // The last triple, with a negative and two zeros, must give the same result as the two ordinary
  // ones.
  for (const auto& [f0, f1, baud] : {std::tuple{1500, 1800, 300}, std::tuple{2125, 2295, 45}, std::tuple{-1, 0, 0}}) {
    fskModDemod_setf0(m.handle, f0);
    fskModDemod_setf1(m.handle, f1);
    fskModDemod_setbaud(m.handle, baud);
    m.settle();
    for (float a : m.receive(iq)) ASSERT_EQ(a, 0.0f);
    // A failed ASSERT inside this lambda returns from the lambda alone, so the loop goes on to the
    // next settings.
    m.rig->onChannel([&] {
      vc::buff<vc::complexFloat> block(126, vc::complexFloat(0.25f, -0.5f));
      // Input and output are the same block, so the values must survive in place.
      m.mode->modulate(block, block);
      for (const auto& s : block) ASSERT_EQ(s, vc::complexFloat(0.25f, -0.5f));
    });
  }
}

}  // namespace
