// The base members of every mode; a handle of any mode class is accepted.
#pragma once

#define VC_TABLE_INCLUDE_modDemod "chain/modDemod.h"

#define VC_TABLE_modDemod(X)                        \
  X(CREATE, modDemod, modDemod)                     \
  X(RELEASE, modDemod)                              \
  X(PROP, modDemod, modDemod, rxFreq)               \
  X(PROP, modDemod, modDemod, txFreq)               \
  X(PROP, modDemod, modDemod, rnnoise)              \
  X(PROP, modDemod, modDemod, rnnoiseSquelch)       \
  X(PROP, modDemod, modDemod, db1)
