/*
 * Lists the exports of fskModDemod: the three properties f0, f1 and baud, with no event or method.
 */
#pragma once

#define VC_TABLE_INCLUDE_fskModDemod "modes/rtty/fskModDemod.h"

#define VC_TABLE_fskModDemod(X)                  \
  X(CREATE, fskModDemod, fskModDemod)            \
  X(RELEASE, fskModDemod)                        \
  X(PROP, fskModDemod, fskModDemod, f0)          \
  X(PROP, fskModDemod, fskModDemod, f1)          \
  X(PROP, fskModDemod, fskModDemod, baud)
