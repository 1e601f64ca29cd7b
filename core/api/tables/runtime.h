// Exports of the library as a whole.
#pragma once

#define VC_TABLE_runtime(X) \
  X(CUSTOM, init)           \
  X(CUSTOM, getUpdates)     \
  X(CUSTOM, getRenderUpdates)
