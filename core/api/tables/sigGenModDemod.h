/*
 * Lists the exports of sigGenModDemod; there is a freq2 row but no freq1, while ampl1 and ampl2
 * both appear.
 */
#pragma once

#define VC_TABLE_INCLUDE_sigGenModDemod "chain/sigGenModDemod.h"

#define VC_TABLE_sigGenModDemod(X)                    \
  X(CREATE, sigGenModDemod, sigGenModDemod)           \
  X(RELEASE, sigGenModDemod)                          \
  X(PROP, sigGenModDemod, sigGenModDemod, ampl1)      \
  X(PROP, sigGenModDemod, sigGenModDemod, ampl2)      \
  X(PROP, sigGenModDemod, sigGenModDemod, freq2)
