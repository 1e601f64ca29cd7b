/*
 * Generates the exports of vtrx by expanding its table once.
 */
#include "chain/vtrx.h"

#include "api/table.h"
#include "api/tables/vtrx.h"

using vc::vtrx;

// The rows name the class without a namespace, which is why the using declaration has to come
// first.
VC_TABLE_vtrx(VC_GEN_EXPORT)
