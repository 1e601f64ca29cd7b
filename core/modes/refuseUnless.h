// Moved beside the property code; kept only until its last includer takes the new path.
#pragma once

#include "runtime/refuseUnless.h"
