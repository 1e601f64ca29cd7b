/*
 * Lists the exports that RTLTCPRadio declares for itself, all of them properties apart from create
 * and release. It has no start, stop or addVtrx row; those names are in VC_TABLE_Radio. A new
 * member needs its own row here before an expansion of this table can cover it.
 */
#pragma once

#define VC_TABLE_INCLUDE_RTLTCPRadio "radios/extio/RTLTCPRadio.h"

#define VC_TABLE_RTLTCPRadio(X)                                 \
  X(CREATE, RTLTCPRadio, RTLTCPRadio)                           \
  X(RELEASE, RTLTCPRadio)                                       \
  X(PROP, RTLTCPRadio, RTLTCPRadio, Host)                       \
  X(PROP, RTLTCPRadio, RTLTCPRadio, Port)                       \
  X(PROP, RTLTCPRadio, RTLTCPRadio, adcPeak)                    \
  X(PROP, RTLTCPRadio, RTLTCPRadio, DriverExe)                  \
  X(PROP, RTLTCPRadio, RTLTCPRadio, DriverKey)                  \
  X(PROP, RTLTCPRadio, RTLTCPRadio, frequencyCalibration)       \
  X(PROP, RTLTCPRadio, RTLTCPRadio, ShowGui)                    \
  X(PROP, RTLTCPRadio, RTLTCPRadio, Pause)                      \
  X(PROP, RTLTCPRadio, RTLTCPRadio, DeviceSettings)
