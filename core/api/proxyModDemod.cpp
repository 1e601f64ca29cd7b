/*
 * Generates the C exports for proxyModDemod from the rows of its member table.
 */
#include "chain/proxyModDemod.h"

#include "api/table.h"
#include "api/tables/proxyModDemod.h"

using vc::proxyModDemod;

VC_TABLE_proxyModDemod(VC_GEN_EXPORT)
