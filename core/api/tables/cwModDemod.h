/*
 * Lists the exports of cwModDemod as X-macro rows. There are two ways in for sending: QueueText,
 * which takes a string and an int32_t, and the pair KeyDown and KeyUp, which take one int64_t
 * each. The wpm and rxwpm rows are separate properties, and characters sent and received come out
 * through separate events.
 */
#pragma once

#define VC_TABLE_INCLUDE_cwModDemod "modes/cw/cwModDemod.h"

#define VC_TABLE_cwModDemod(X)                                  \
  X(CREATE, cwModDemod, cwModDemod)                             \
  X(RELEASE, cwModDemod)                                        \
  X(PROP, cwModDemod, cwModDemod, freq)                         \
  X(PROP, cwModDemod, cwModDemod, wpm)                          \
  X(PROP, cwModDemod, cwModDemod, swHangTime)                   \
  X(PROP, cwModDemod, cwModDemod, sidetoneVolume)               \
  X(PROP, cwModDemod, cwModDemod, rxwpm)                        \
  X(PROP, cwModDemod, cwModDemod, dbg1)                         \
  X(PROP, cwModDemod, cwModDemod, dbg2)                         \
  X(EVENT, cwModDemod, cwModDemod, sentChars)                   \
  X(EVENT, cwModDemod, cwModDemod, newChars)                    \
  X(EVENT, cwModDemod, cwModDemod, newDebug)                    \
  X(METHOD, cwModDemod, cwModDemod, QueueText, const char*, int32_t) \
  X(METHOD, cwModDemod, cwModDemod, KeyDown, int64_t)           \
  X(METHOD, cwModDemod, cwModDemod, KeyUp, int64_t)
