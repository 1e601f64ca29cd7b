// The link to the outside MultiPSK program; the inherited mode members through modDemod_.
#pragma once

#define VC_TABLE_INCLUDE_MultiPskModDemod "modes/multipsk/MultiPskModDemod.h"

#define VC_TABLE_MultiPskModDemod(X)                      \
  X(CREATE, MultiPskModDemod, MultiPskModDemod)           \
  X(RELEASE, MultiPskModDemod)                            \
  X(PROP, MultiPskModDemod, MultiPskModDemod, connected)  \
  X(PROP, MultiPskModDemod, MultiPskModDemod, sending)    \
  X(PROP, MultiPskModDemod, MultiPskModDemod, port)
