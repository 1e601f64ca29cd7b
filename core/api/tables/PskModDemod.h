/*
 * Lists the exports of PskModDemod for a generator macro X. Modes and dets are COLL rows, while
 * mode and primaryDetector are single PROP rows, so the similar names Modes and mode are separate
 * exports. The types after QueueText are its parameters, a character pointer followed by a 32-bit
 * integer.
 */
#pragma once

#define VC_TABLE_INCLUDE_PskModDemod "modes/psk/PskModDemod.h"

#define VC_TABLE_PskModDemod(X)                                       \
  X(CREATE, PskModDemod, PskModDemod)                                 \
  X(RELEASE, PskModDemod)                                             \
  X(PROP, PskModDemod, PskModDemod, sigLevel)                         \
  X(PROP, PskModDemod, PskModDemod, primaryDetector)                  \
  X(COLL, PskModDemod, PskModDemod, Modes)                            \
  X(PROP, PskModDemod, PskModDemod, mode)                             \
  X(EVENT, PskModDemod, PskModDemod, newChars)                        \
  X(COLL, PskModDemod, PskModDemod, dets)                             \
  X(EVENT, PskModDemod, PskModDemod, sentChars)                       \
  X(METHOD, PskModDemod, PskModDemod, QueueText, const char*, int32_t)
