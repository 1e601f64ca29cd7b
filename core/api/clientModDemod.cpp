/*
 * Generates the C exports for clientModDemod from the rows of its member table.
 */
#include "chain/clientModDemod.h"

#include "api/table.h"
#include "api/tables/clientModDemod.h"

using vc::clientModDemod;

VC_TABLE_clientModDemod(VC_GEN_EXPORT)
