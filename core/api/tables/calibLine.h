/*
 * Lists the exports of calibLine, a pair of properties named inp and outp.
 */
#pragma once

#define VC_TABLE_INCLUDE_calibLine "chain/calibLine.h"

#define VC_TABLE_calibLine(X)          \
  X(CREATE, calibLine, calibLine)      \
  X(RELEASE, calibLine)                \
  X(PROP, calibLine, calibLine, inp)   \
  X(PROP, calibLine, calibLine, outp)
