/*
 * Lists the exports of J16FilterRx as rows that the macro passed as X expands in order.
 */
#pragma once

#define VC_TABLE_INCLUDE_J16FilterRx "radios/hpsdr/J16FilterRx.h"

#define VC_TABLE_J16FilterRx(X)                  \
  X(CREATE, J16FilterRx, J16FilterRx)            \
  X(RELEASE, J16FilterRx)                        \
  X(PROP, J16FilterRx, J16FilterRx, bands)       \
  X(PROP, J16FilterRx, J16FilterRx, rx)
