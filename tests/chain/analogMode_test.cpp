// What the four analog modes share as modes: the base members set through the modDemod exports
// on any of their handles, and the transmit path each asks the channel for.
#include <gtest/gtest.h>

#include "chain/amModDemod.h"
#include "chain/fmModDemod.h"
#include "chain/sigGenModDemod.h"
#include "chain/ssbModDemod.h"
#include "modeTestKit.h"

extern "C" {
void* ssbModDemod_create();
void ssbModDemod_release(void*);
void* amModDemod_create();
void amModDemod_release(void*);
void* fmModDemod_create();
void fmModDemod_release(void*);
void* sigGenModDemod_create();
void sigGenModDemod_release(void*);
void modDemod_setrnnoise(void*, bool);
void modDemod_setrnnoiseSquelch(void*, double);
void modDemod_setrxFreq(void*, int32_t);
}

namespace {

using namespace vc::test;

TEST(analogMode, everyModeTakesTheBaseSetsOnItsOwnHandleAndSendsThroughTheChannelFilterInBlocks) {
  // The exports have the same signatures for every mode, so one table of function pointers drives
  // the same checks; name tells in a failure message which mode broke.
  const struct {
    const char* name;
    void* (*create)();
    void (*release)(void*);
  } modes[] = {{"ssbModDemod", ssbModDemod_create, ssbModDemod_release},
               {"amModDemod", amModDemod_create, amModDemod_release},
               {"fmModDemod", fmModDemod_create, fmModDemod_release},
               {"sigGenModDemod", sigGenModDemod_create, sigGenModDemod_release}};
  startLibraryOnce();
  for (const auto& m : modes) {
    void* h = m.create();
    modDemod_setrnnoise(h, true);
    modDemod_setrnnoiseSquelch(h, 35.0);
    modDemod_setrxFreq(h, 1500);
    // The values are read back only after settle() has succeeded on the handle they were set
    // through.
    ASSERT_TRUE(settle(h)) << m.name;
    // The handle is opened as the base class, not as the mode's own type, because the sets under
    // test belong to modDemod. A null result has to end the test here, since the lines below
    // dereference it.
    const auto mode = vc::handleAs<vc::modDemod>(h);
    ASSERT_TRUE(mode) << m.name;
    EXPECT_TRUE(mode->rnnoise.get()) << m.name;
    EXPECT_EQ(mode->rnnoiseSquelch.get(), 35.0) << m.name;
    EXPECT_EQ(mode->rxFreq.get(), 1500) << m.name;
    // Nothing above sets these three flags, so they show what each mode chose for itself when it
    // was made.
    EXPECT_TRUE(mode->txFiltered) << m.name;
    EXPECT_TRUE(mode->txBlockMode) << m.name;
    EXPECT_FALSE(mode->minPhaseRx) << m.name;
    m.release(h);
  }
}

}  // namespace
