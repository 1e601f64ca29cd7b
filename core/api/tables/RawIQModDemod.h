#pragma once

#define VC_TABLE_RawIQModDemod(X)             \
  X(CREATE, RawIQModDemod, RawIQModDemod)     \
  X(RELEASE, RawIQModDemod)
