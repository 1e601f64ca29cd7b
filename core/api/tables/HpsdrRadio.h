// The protocol-1 radio's own members; the inherited ones go through the Radio exports.
#pragma once

// The path is kept as a quoted string so that it can stand directly after an include directive.
// The class must be complete where the table is expanded with VC_GEN_EXPORT, because the bind and
// set exports derive their C parameter types from the declared type of the member: a std::string
// property takes a const char*, a shared_ptr property takes a void* handle, and a plain value
// passes as its own type. Changing a member's type in the class therefore changes the C signature
// of its exports without any edit to the row.
#define VC_TABLE_INCLUDE_HpsdrRadio "radios/hpsdr/HpsdrRadio.h"

// Each row but the last must end in a backslash, and a line comment inside the list would swallow
// the rows after it, since lines are joined before comments are removed. Set, reset and method
// exports queue a task on the radio instead of acting during the call, and a handle that does not
// resolve to this class queues nothing. Types after a method name are its C arguments: writeMac
// becomes HpsdrRadio_writeMac(void* h, int32_t a1), while writeBias takes the handle alone. Their
// number must match the C++ method, or a static_assert stops the build.
#define VC_TABLE_HpsdrRadio(X)                                  \
  X(CREATE, HpsdrRadio, HpsdrRadio)                             \
  X(RELEASE, HpsdrRadio)                                        \
  X(COLL, HpsdrRadio, HpsdrRadio, SampleRates)                  \
  X(PROP, HpsdrRadio, HpsdrRadio, Mac)                          \
  X(PROP, HpsdrRadio, HpsdrRadio, ipAddress)                    \
  X(PROP, HpsdrRadio, HpsdrRadio, txGain)                       \
  X(PROP, HpsdrRadio, HpsdrRadio, rxGain)                       \
  X(PROP, HpsdrRadio, HpsdrRadio, maxTxRFGain)                  \
  X(PROP, HpsdrRadio, HpsdrRadio, minTxRFGain)                  \
  X(PROP, HpsdrRadio, HpsdrRadio, maxRxRFGain)                  \
  X(PROP, HpsdrRadio, HpsdrRadio, minRxRFGain)                  \
  X(PROP, HpsdrRadio, HpsdrRadio, frequencyCalibration)         \
  X(PROP, HpsdrRadio, HpsdrRadio, adcOvl)                       \
  X(PROP, HpsdrRadio, HpsdrRadio, ep6SeqErrors)                 \
  X(PROP, HpsdrRadio, HpsdrRadio, ep4SeqErrors)                 \
  X(PROP, HpsdrRadio, HpsdrRadio, adcPeak)                      \
  X(PROP, HpsdrRadio, HpsdrRadio, adcPeakDBFS)                  \
  X(PROP, HpsdrRadio, HpsdrRadio, maxAdcValue)                  \
  X(PROP, HpsdrRadio, HpsdrRadio, clockFrequency)               \
  X(COLL, HpsdrRadio, HpsdrRadio, J16Set)                       \
  X(PROP, HpsdrRadio, HpsdrRadio, UseJ16)                       \
  X(PROP, HpsdrRadio, HpsdrRadio, FilterSet)                    \
  X(COLL, HpsdrRadio, HpsdrRadio, rfAgcModes)                   \
  X(PROP, HpsdrRadio, HpsdrRadio, rfAgcMode)                    \
  X(PROP, HpsdrRadio, HpsdrRadio, autoFreqCalib)                \
  X(PROP, HpsdrRadio, HpsdrRadio, hasHL2PA)                     \
  X(PROP, HpsdrRadio, HpsdrRadio, enablePA)                     \
  X(PROP, HpsdrRadio, HpsdrRadio, disableTR)                    \
  X(PROP, HpsdrRadio, HpsdrRadio, biasEnabled)                  \
  X(PROP, HpsdrRadio, HpsdrRadio, paBias0)                      \
  X(PROP, HpsdrRadio, HpsdrRadio, paBias1)                      \
  X(PROP, HpsdrRadio, HpsdrRadio, paExtBias0)                   \
  X(PROP, HpsdrRadio, HpsdrRadio, HLiteGain)                    \
  X(PROP, HpsdrRadio, HpsdrRadio, HLite2Gain)                   \
  X(PROP, HpsdrRadio, HpsdrRadio, HLiteRxTxGain)                \
  X(PROP, HpsdrRadio, HpsdrRadio, FwVersion)                    \
  X(PROP, HpsdrRadio, HpsdrRadio, TypeID)                       \
  X(PROP, HpsdrRadio, HpsdrRadio, Temp)                         \
  X(PROP, HpsdrRadio, HpsdrRadio, Current)                      \
  X(PROP, HpsdrRadio, HpsdrRadio, FwdPwr)                       \
  X(PROP, HpsdrRadio, HpsdrRadio, RevPwr)                       \
  X(PROP, HpsdrRadio, HpsdrRadio, Swr)                          \
  X(PROP, HpsdrRadio, HpsdrRadio, MinTxBufferLevel)             \
  X(PROP, HpsdrRadio, HpsdrRadio, TxBufferOverflow)             \
  X(PROP, HpsdrRadio, HpsdrRadio, TxBufferUnderflow)            \
  X(COLL, HpsdrRadio, HpsdrRadio, FwdPwrCalibration)            \
  X(PROP, HpsdrRadio, HpsdrRadio, stopToAddReceiver)            \
  X(PROP, HpsdrRadio, HpsdrRadio, MercurySerial)                \
  X(PROP, HpsdrRadio, HpsdrRadio, PenelopeSerial)               \
  X(PROP, HpsdrRadio, HpsdrRadio, RXAntenna)                    \
  X(PROP, HpsdrRadio, HpsdrRadio, DisableWatchdog)              \
  X(PROP, HpsdrRadio, HpsdrRadio, TXBufferLatency)              \
  X(PROP, HpsdrRadio, HpsdrRadio, PTTHangTime)                  \
  X(PROP, HpsdrRadio, HpsdrRadio, ATUTune)                      \
  X(METHOD, HpsdrRadio, HpsdrRadio, writeBias)                  \
  X(METHOD, HpsdrRadio, HpsdrRadio, writeExtBias)               \
  X(METHOD, HpsdrRadio, HpsdrRadio, writeMac, int32_t)          \
  X(METHOD, HpsdrRadio, HpsdrRadio, writeIP, int32_t)           \
  X(METHOD, HpsdrRadio, HpsdrRadio, writeStatus, int32_t)
