// The base members of every radio; a handle of any driver class is accepted.
#pragma once

// Holds the path of the class header as a string and includes nothing, so including this table
// does not pull in the class. Code that expands the table has to see the class declaration by its
// own means, as core/api/vtrx.cpp does for vtrx.
#define VC_TABLE_INCLUDE_Radio "chain/Radio.h"

// X is applied once per row, and its first argument tells the generator how to read the rest.
// METHOD rows add parameter types after the member name: addVtrx takes an int64_t and two int32_t,
// start takes none. Keep a backslash on each row but the last, and put no // comment inside, since
// the joined lines would become part of that comment.
#define VC_TABLE_Radio(X)                                              \
  X(CREATE, Radio, Radio)                                              \
  X(RELEASE, Radio)                                                    \
  X(PROP, Radio, Radio, ptt)                                           \
  X(PROP, Radio, Radio, maxHwReceivers)                                \
  X(PROP, Radio, Radio, maxADCs)                                       \
  X(PROP, Radio, Radio, canTransmit)                                   \
  X(PROP, Radio, Radio, rxLevelCalibration)                            \
  X(PROP, Radio, Radio, sentPackets)                                   \
  X(PROP, Radio, Radio, receivedPackets)                               \
  X(PROP, Radio, Radio, SampleRate)                                    \
  X(PROP, Radio, Radio, disableVirtualReceivers)                       \
  X(PROP, Radio, Radio, TransceiverOffset)                             \
  X(PROP, Radio, Radio, drive)                                         \
  X(PROP, Radio, Radio, TuneDrive)                                     \
  X(PROP, Radio, Radio, RadioPtt)                                      \
  X(PROP, Radio, Radio, cwHangTime)                                    \
  X(PROP, Radio, Radio, cwInternal)                                    \
  X(PROP, Radio, Radio, ValidBandwidthRatio)                           \
  X(EVENT, Radio, Radio, vtrxAdded)                                    \
  X(METHOD, Radio, Radio, start)                                       \
  X(METHOD, Radio, Radio, stop)                                        \
  X(METHOD, Radio, Radio, addVtrx, int64_t, int32_t, int32_t)          \
  X(METHOD, Radio, Radio, removeVtrx, void*)
