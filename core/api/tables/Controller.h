/*
 * Lists the Controller exports: only create and release, with no member access.
 */
#pragma once

#define VC_TABLE_INCLUDE_Controller "radios/Controller.h"

#define VC_TABLE_Controller(X)       \
  X(CREATE, Controller, Controller)  \
  X(RELEASE, Controller)
