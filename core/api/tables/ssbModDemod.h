/*
 * Lists the exports of ssbModDemod, which adds UseMicEQ to the compression property that
 * amModDemod also has.
 */
#pragma once

#define VC_TABLE_INCLUDE_ssbModDemod "chain/ssbModDemod.h"

#define VC_TABLE_ssbModDemod(X)                       \
  X(CREATE, ssbModDemod, ssbModDemod)                 \
  X(RELEASE, ssbModDemod)                             \
  X(PROP, ssbModDemod, ssbModDemod, compression)      \
  X(PROP, ssbModDemod, ssbModDemod, UseMicEQ)
