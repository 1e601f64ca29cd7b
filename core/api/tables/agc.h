/*
 * Lists the exports of agc; apart from create and release each row is a PROP, with no event to
 * bind or method to call.
 */
#pragma once

#define VC_TABLE_INCLUDE_agc "chain/agc.h"

#define VC_TABLE_agc(X)              \
  X(CREATE, agc, agc)                \
  X(RELEASE, agc)                    \
  X(PROP, agc, agc, Attack)          \
  X(PROP, agc, agc, Decay)           \
  X(PROP, agc, agc, Hang)            \
  X(PROP, agc, agc, MaxGain)         \
  X(PROP, agc, agc, Volume)          \
  X(PROP, agc, agc, Squelch)         \
  X(PROP, agc, agc, ManualGain)      \
  X(PROP, agc, agc, Enabled)
