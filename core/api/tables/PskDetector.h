/*
 * Describes the exported surface of PskDetector as macro rows, with create and release first, then
 * four properties and two events; including the header produces no code until a source file
 * expands the table.
 */
#pragma once

#define VC_TABLE_INCLUDE_PskDetector "modes/psk/PskDetector.h"

#define VC_TABLE_PskDetector(X)                                \
  X(CREATE, PskDetector, PskDetector)                          \
  X(RELEASE, PskDetector)                                      \
  X(PROP, PskDetector, PskDetector, freq)                      \
  X(PROP, PskDetector, PskDetector, signalStrength)            \
  X(PROP, PskDetector, PskDetector, activity)                  \
  X(PROP, PskDetector, PskDetector, Mode)                      \
  X(EVENT, PskDetector, PskDetector, newChars)                 \
  X(EVENT, PskDetector, PskDetector, reset)
