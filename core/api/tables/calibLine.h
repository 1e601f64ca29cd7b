#pragma once

#define VC_TABLE_calibLine(X)          \
  X(CREATE, calibLine, calibLine)      \
  X(RELEASE, calibLine)                \
  X(PROP, calibLine, calibLine, inp)   \
  X(PROP, calibLine, calibLine, outp)
