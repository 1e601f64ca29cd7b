// rxChunk runs inside getUpdates, once per receive block.
#pragma once

#define VC_TABLE_INCLUDE_clientModDemod "chain/clientModDemod.h"

#define VC_TABLE_clientModDemod(X)                      \
  X(CREATE, clientModDemod, clientModDemod)             \
  X(RELEASE, clientModDemod)                            \
  X(EVENT, clientModDemod, clientModDemod, rxChunk)
