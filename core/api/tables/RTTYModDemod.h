/*
 * Lists the exports of RTTYModDemod as X-macro rows. Received and sent characters have separate
 * events, and newDebug is a third event beside the two dbg properties. QueueText is the one
 * method, with its parameter types written after the member name.
 */
#pragma once

#define VC_TABLE_INCLUDE_RTTYModDemod "modes/rtty/RTTYModDemod.h"

#define VC_TABLE_RTTYModDemod(X)                                     \
  X(CREATE, RTTYModDemod, RTTYModDemod)                              \
  X(RELEASE, RTTYModDemod)                                           \
  X(PROP, RTTYModDemod, RTTYModDemod, dbg1)                          \
  X(PROP, RTTYModDemod, RTTYModDemod, dbg2)                          \
  X(EVENT, RTTYModDemod, RTTYModDemod, sentChars)                    \
  X(EVENT, RTTYModDemod, RTTYModDemod, newChars)                     \
  X(EVENT, RTTYModDemod, RTTYModDemod, newDebug)                     \
  X(METHOD, RTTYModDemod, RTTYModDemod, QueueText, const char*, int32_t)
