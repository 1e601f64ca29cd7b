// The protocol-2 radio's own members; the inherited ones go through the Radio exports.
#pragma once

// Expanding the table with VC_GEN_EXPORT takes the address and type of each listed member, so the
// complete class from this header must be visible first; VC_GEN_NAME only turns the names into
// strings.
#define VC_TABLE_INCLUDE_HpsdrNpRadio "radios/hpsdr/HpsdrNpRadio.h"

// Row names become part of the exported symbols, so renaming a member here renames its exports:
// Mac gives HpsdrNpRadio_bindMac and HpsdrNpRadio_setMac. The 22 PROP rows make 44 exports,
// SampleRates adds bind, set and reset, and with create and release the table yields 49.
#define VC_TABLE_HpsdrNpRadio(X)                               \
  X(CREATE, HpsdrNpRadio, HpsdrNpRadio)                        \
  X(RELEASE, HpsdrNpRadio)                                     \
  X(COLL, HpsdrNpRadio, HpsdrNpRadio, SampleRates)             \
  X(PROP, HpsdrNpRadio, HpsdrNpRadio, Mac)                     \
  X(PROP, HpsdrNpRadio, HpsdrNpRadio, ipAddress)               \
  X(PROP, HpsdrNpRadio, HpsdrNpRadio, txGain)                  \
  X(PROP, HpsdrNpRadio, HpsdrNpRadio, rxGain)                  \
  X(PROP, HpsdrNpRadio, HpsdrNpRadio, maxTxRFGain)             \
  X(PROP, HpsdrNpRadio, HpsdrNpRadio, minTxRFGain)             \
  X(PROP, HpsdrNpRadio, HpsdrNpRadio, maxRxRFGain)             \
  X(PROP, HpsdrNpRadio, HpsdrNpRadio, minRxRFGain)             \
  X(PROP, HpsdrNpRadio, HpsdrNpRadio, clockFrequency)          \
  X(PROP, HpsdrNpRadio, HpsdrNpRadio, FwVersion)               \
  X(PROP, HpsdrNpRadio, HpsdrNpRadio, ep6SeqErrors)            \
  X(PROP, HpsdrNpRadio, HpsdrNpRadio, ep4SeqErrors)            \
  X(PROP, HpsdrNpRadio, HpsdrNpRadio, autoFreqCalib)           \
  X(PROP, HpsdrNpRadio, HpsdrNpRadio, adcOvl)                  \
  X(PROP, HpsdrNpRadio, HpsdrNpRadio, FwdPwr)                  \
  X(PROP, HpsdrNpRadio, HpsdrNpRadio, RevPwr)                  \
  X(PROP, HpsdrNpRadio, HpsdrNpRadio, Swr)                     \
  X(PROP, HpsdrNpRadio, HpsdrNpRadio, frequencyCalibration)    \
  X(PROP, HpsdrNpRadio, HpsdrNpRadio, Temp)                    \
  X(PROP, HpsdrNpRadio, HpsdrNpRadio, Current)                 \
  X(PROP, HpsdrNpRadio, HpsdrNpRadio, adcPeak)                 \
  X(PROP, HpsdrNpRadio, HpsdrNpRadio, adcPeakDBFS)
