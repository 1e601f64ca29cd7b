/*
 * Expands the asyncObject member table into C exports that take an object handle.
 */
#include "runtime/asyncObject.h"

#include "api/table.h"
#include "api/tables/asyncObject.h"

using vc::asyncObject;

VC_TABLE_asyncObject(VC_GEN_EXPORT)
