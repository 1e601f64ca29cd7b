// The experimental chirp mode: nothing to set or bind.
#pragma once

#define VC_TABLE_INCLUDE_chirpyModDemod "modes/chirp/chirpyModDemod.h"

#define VC_TABLE_chirpyModDemod(X)            \
  X(CREATE, chirpyModDemod, chirpyModDemod)   \
  X(RELEASE, chirpyModDemod)
