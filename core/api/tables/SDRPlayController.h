/*
 * Lists the exports of SDRPlayController; Discover is a method without parameters, and newRadio is
 * the one event row.
 */
#pragma once

#define VC_TABLE_INCLUDE_SDRPlayController "radios/sdrplay/SDRPlayController.h"

#define VC_TABLE_SDRPlayController(X)                         \
  X(CREATE, SDRPlayController, SDRPlayController)             \
  X(RELEASE, SDRPlayController)                               \
  X(PROP, SDRPlayController, SDRPlayController, Enable)       \
  X(EVENT, SDRPlayController, SDRPlayController, newRadio)    \
  X(METHOD, SDRPlayController, SDRPlayController, Discover)
