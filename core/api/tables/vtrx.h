// A channel of a radio. A vtrx_create object belongs to no radio: its radio-bound methods do nothing.
#pragma once

// The same path is written out as an include in core/api/vtrx.cpp, so moving the class header
// means changing both places.
#define VC_TABLE_INCLUDE_vtrx "chain/vtrx.h"

// Expanded by core/api/vtrx.cpp with VC_GEN_EXPORT, so adding, removing or renaming a row changes
// the library's exports. The types after a METHOD name are its parameters in order: setRxFrequency
// takes an int64_t, which can hold values above the 32-bit limit of 2147483647. setRxFilter and
// setTxFilter have the same two int32_t parameters, so swapping the arguments, or the two calls,
// still compiles. setModulation takes a void*, so the compiler does not check what kind of object
// the caller passes. Both remove and start take no arguments beyond the object itself.
#define VC_TABLE_vtrx(X)                                        \
  X(CREATE, vtrx, vtrx)                                         \
  X(RELEASE, vtrx)                                              \
  X(PROP, vtrx, vtrx, ptt)                                      \
  X(PROP, vtrx, vtrx, tune)                                     \
  X(PROP, vtrx, vtrx, specFreq)                                 \
  X(PROP, vtrx, vtrx, specOffset)                               \
  X(PROP, vtrx, vtrx, specZoom)                                 \
  X(PROP, vtrx, vtrx, audioInput)                               \
  X(PROP, vtrx, vtrx, audioOutput)                              \
  X(PROP, vtrx, vtrx, muted)                                    \
  X(PROP, vtrx, vtrx, rxagc)                                    \
  X(PROP, vtrx, vtrx, txagc)                                    \
  X(PROP, vtrx, vtrx, signalStrength)                           \
  X(PROP, vtrx, vtrx, foregroundDisplay)                        \
  X(PROP, vtrx, vtrx, oversample)                               \
  X(PROP, vtrx, vtrx, waterfallSpeed)                           \
  X(PROP, vtrx, vtrx, vfo)                                      \
  X(PROP, vtrx, vtrx, TxOffset)                                 \
  X(PROP, vtrx, vtrx, useResampler)                             \
  X(PROP, vtrx, vtrx, micLevel)                                 \
  X(PROP, vtrx, vtrx, bandwidthSufficient)                      \
  X(PROP, vtrx, vtrx, useVox)                                   \
  X(PROP, vtrx, vtrx, VoxThreshold)                             \
  X(PROP, vtrx, vtrx, VoxHold)                                  \
  X(PROP, vtrx, vtrx, drive)                                    \
  X(PROP, vtrx, vtrx, ADCs)                                     \
  X(PROP, vtrx, vtrx, ADC1Gain)                                 \
  X(PROP, vtrx, vtrx, ADC1Phase)                                \
  X(PROP, vtrx, vtrx, DelayAudio)                               \
  X(PROP, vtrx, vtrx, SendAudio)                                \
  X(PROP, vtrx, vtrx, SendIQ)                                   \
  X(PROP, vtrx, vtrx, TuningValid)                              \
  X(PROP, vtrx, vtrx, OwnerID)                                  \
  X(PROP, vtrx, vtrx, ModClosing)                               \
  X(EVENT, vtrx, vtrx, newSpectrum)                             \
  X(EVENT, vtrx, vtrx, newAudio)                                \
  X(EVENT, vtrx, vtrx, newIQ)                                   \
  X(METHOD, vtrx, vtrx, setRxFrequency, int64_t)                \
  X(METHOD, vtrx, vtrx, setModulation, void*)                   \
  X(METHOD, vtrx, vtrx, setRxFilter, int32_t, int32_t)          \
  X(METHOD, vtrx, vtrx, setTxFilter, int32_t, int32_t)          \
  X(METHOD, vtrx, vtrx, remove)                                 \
  X(METHOD, vtrx, vtrx, start)
