/*
 * Generates the C exports for ValueLabelItem from the rows of its member table.
 */
#include "runtime/ValueLabelItem.h"

#include "api/table.h"
#include "api/tables/ValueLabelItem.h"

using vc::ValueLabelItem;

VC_TABLE_ValueLabelItem(VC_GEN_EXPORT)
