// rxChunk and getTxChunk run on the pool worker that processes the channel, not the front end's thread.
#pragma once

#define VC_TABLE_INCLUDE_proxyModDemod "chain/proxyModDemod.h"

#define VC_TABLE_proxyModDemod(X)                        \
  X(CREATE, proxyModDemod, proxyModDemod)                \
  X(RELEASE, proxyModDemod)                              \
  X(EVENT, proxyModDemod, proxyModDemod, rxChunk)        \
  X(EVENT, proxyModDemod, proxyModDemod, getTxChunk)
