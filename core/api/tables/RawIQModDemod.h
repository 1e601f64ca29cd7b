/*
 * Lists just two exports for RawIQModDemod: create and release.
 */
#pragma once

#define VC_TABLE_INCLUDE_RawIQModDemod "chain/RawIQModDemod.h"

#define VC_TABLE_RawIQModDemod(X)             \
  X(CREATE, RawIQModDemod, RawIQModDemod)     \
  X(RELEASE, RawIQModDemod)
