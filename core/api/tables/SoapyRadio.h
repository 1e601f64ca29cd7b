// A SoapySDR receiver; a handle of it is accepted by every Radio export too.
#pragma once

// Just a string macro: a source file that includes this table still needs the class header before
// it expands the rows.
#define VC_TABLE_INCLUDE_SoapyRadio "radios/soapy/SoapyRadio.h"

// Three events report additions, but SampleRates is the one COLL row; antennas and settings have
// no collection here, unlike SDRPlayRadio, which has an Antennas row. ChangeSetting takes the
// integer first and the string second, the reverse of QueueText in the mode tables. Distroy is a
// METHOD row separate from RELEASE, so the two generate different exports, and its spelling is
// part of the table's contract.
#define VC_TABLE_SoapyRadio(X)                                          \
  X(CREATE, SoapyRadio, SoapyRadio)                                     \
  X(RELEASE, SoapyRadio)                                                \
  X(EVENT, SoapyRadio, SoapyRadio, antennaAdded)                        \
  X(EVENT, SoapyRadio, SoapyRadio, samplerateAdded)                     \
  X(EVENT, SoapyRadio, SoapyRadio, settingAdded)                        \
  X(COLL, SoapyRadio, SoapyRadio, SampleRates)                          \
  X(PROP, SoapyRadio, SoapyRadio, label)                                \
  X(PROP, SoapyRadio, SoapyRadio, driver)                               \
  X(PROP, SoapyRadio, SoapyRadio, antenna)                              \
  X(PROP, SoapyRadio, SoapyRadio, maxRxRFGain)                          \
  X(PROP, SoapyRadio, SoapyRadio, minRxRFGain)                          \
  X(PROP, SoapyRadio, SoapyRadio, rxGain)                               \
  X(PROP, SoapyRadio, SoapyRadio, maxRxIFGain)                          \
  X(PROP, SoapyRadio, SoapyRadio, minRxIFGain)                          \
  X(PROP, SoapyRadio, SoapyRadio, rxIFGain)                             \
  X(PROP, SoapyRadio, SoapyRadio, frequencyCalibration)                 \
  X(PROP, SoapyRadio, SoapyRadio, agc)                                  \
  X(PROP, SoapyRadio, SoapyRadio, adcPeak)                              \
  X(PROP, SoapyRadio, SoapyRadio, SoapyArgs)                            \
  X(METHOD, SoapyRadio, SoapyRadio, ChangeSetting, int32_t, const char*) \
  X(METHOD, SoapyRadio, SoapyRadio, Distroy)
