/*
 * Expands the agc member table into exported C functions, each body guarded.
 */
#include "chain/agc.h"

#include "api/table.h"
#include "api/tables/agc.h"

using vc::agc;

VC_TABLE_agc(VC_GEN_EXPORT)
