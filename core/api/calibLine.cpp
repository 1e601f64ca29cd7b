/*
 * Generates the C exports for calibLine from the rows of its member table.
 */
#include "chain/calibLine.h"

#include "api/table.h"
#include "api/tables/calibLine.h"

using vc::calibLine;

VC_TABLE_calibLine(VC_GEN_EXPORT)
