/*
 * Expands the Radio member table into exported C functions, each body guarded.
 */
#include "chain/Radio.h"

#include "api/table.h"
#include "api/tables/Radio.h"

using vc::Radio;

VC_TABLE_Radio(VC_GEN_EXPORT)
