/*
 * Lists the exports of fmModDemod, all properties beyond create and release; deviation and
 * MaxDeviation are two separate rows despite their similar names.
 */
#pragma once

#define VC_TABLE_INCLUDE_fmModDemod "chain/fmModDemod.h"

#define VC_TABLE_fmModDemod(X)                        \
  X(CREATE, fmModDemod, fmModDemod)                   \
  X(RELEASE, fmModDemod)                              \
  X(PROP, fmModDemod, fmModDemod, compression)        \
  X(PROP, fmModDemod, fmModDemod, deviation)          \
  X(PROP, fmModDemod, fmModDemod, CTCSS)              \
  X(PROP, fmModDemod, fmModDemod, MaxDeviation)       \
  X(PROP, fmModDemod, fmModDemod, Stereo)
