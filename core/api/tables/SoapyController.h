/*
 * Lists the exports of SoapyController in the same shape as the SDRPlayController table, with one
 * more property, SoapyArgs; Discover again takes no parameters.
 */
#pragma once

#define VC_TABLE_INCLUDE_SoapyController "radios/soapy/SoapyController.h"

#define VC_TABLE_SoapyController(X)                         \
  X(CREATE, SoapyController, SoapyController)               \
  X(RELEASE, SoapyController)                               \
  X(PROP, SoapyController, SoapyController, Enable)         \
  X(PROP, SoapyController, SoapyController, SoapyArgs)      \
  X(EVENT, SoapyController, SoapyController, newRadio)      \
  X(METHOD, SoapyController, SoapyController, Discover)
