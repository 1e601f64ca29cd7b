/*
 * Lists the exports of J16FilterBands, so that one generator macro passed as X can turn each row
 * into code.
 */
#pragma once

#define VC_TABLE_INCLUDE_J16FilterBands "radios/hpsdr/J16FilterBands.h"

#define VC_TABLE_J16FilterBands(X)                        \
  X(CREATE, J16FilterBands, J16FilterBands)               \
  X(RELEASE, J16FilterBands)                              \
  X(PROP, J16FilterBands, J16FilterBands, maxfrequency)   \
  X(PROP, J16FilterBands, J16FilterBands, tx)
