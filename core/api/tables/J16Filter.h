/*
 * Lists the exports of J16Filter as X-macro rows; its two members are both COLL rows, not PROP.
 */
#pragma once

#define VC_TABLE_INCLUDE_J16Filter "radios/hpsdr/J16Filter.h"

#define VC_TABLE_J16Filter(X)                    \
  X(CREATE, J16Filter, J16Filter)                \
  X(RELEASE, J16Filter)                          \
  X(COLL, J16Filter, J16Filter, FilterBands)     \
  X(COLL, J16Filter, J16Filter, FilterRx)
