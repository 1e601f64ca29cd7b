/*
 * Expands the modDemod member table into exported C functions, each body guarded.
 */
#include "chain/modDemod.h"

#include "api/table.h"
#include "api/tables/modDemod.h"

using vc::modDemod;

VC_TABLE_modDemod(VC_GEN_EXPORT)
