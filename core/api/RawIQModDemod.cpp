/*
 * Generates the C exports for RawIQModDemod from the rows of its member table.
 */
#include "chain/RawIQModDemod.h"

#include "api/table.h"
#include "api/tables/RawIQModDemod.h"

using vc::RawIQModDemod;

VC_TABLE_RawIQModDemod(VC_GEN_EXPORT)
