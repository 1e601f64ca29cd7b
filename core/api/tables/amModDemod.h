/*
 * Lists the exports of amModDemod, whose one property of its own is compression.
 */
#pragma once

#define VC_TABLE_INCLUDE_amModDemod "chain/amModDemod.h"

#define VC_TABLE_amModDemod(X)                        \
  X(CREATE, amModDemod, amModDemod)                   \
  X(RELEASE, amModDemod)                              \
  X(PROP, amModDemod, amModDemod, compression)
