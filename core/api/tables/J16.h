/*
 * Lists the exported operations of J16 as an X-macro, one X row per operation.
 */
#pragma once

#define VC_TABLE_INCLUDE_J16 "radios/hpsdr/J16.h"

#define VC_TABLE_J16(X)              \
  X(CREATE, J16, J16)                \
  X(RELEASE, J16)                    \
  X(PROP, J16, J16, maxfrequency)    \
  X(PROP, J16, J16, rx)              \
  X(PROP, J16, J16, tx)
