/*
 * Lists the exports of Wireless as X-macro rows. The audio device lists and DefaultMicEQ are COLL
 * rows, whereas MidiDevices is a PROP, so the two kinds go through different generator branches.
 * SendMidi takes five int32_t in a row, so the compiler cannot notice arguments passed in the
 * wrong order.
 */
#pragma once

#define VC_TABLE_INCLUDE_Wireless "chain/Wireless.h"

#define VC_TABLE_Wireless(X)                                                     \
  X(CREATE, Wireless, Wireless)                                                  \
  X(RELEASE, Wireless)                                                           \
  X(COLL, Wireless, Wireless, outputDevices)                                     \
  X(COLL, Wireless, Wireless, inputDevices)                                      \
  X(COLL, Wireless, Wireless, DefaultMicEQ)                                      \
  X(PROP, Wireless, Wireless, MidiEnabled)                                       \
  X(PROP, Wireless, Wireless, MidiDevices)                                       \
  X(EVENT, Wireless, Wireless, PlotCplxF)                                        \
  X(EVENT, Wireless, Wireless, MidiData)                                         \
  X(METHOD, Wireless, Wireless, Init, const char*)                               \
  X(METHOD, Wireless, Wireless, SendMidi, int32_t, int32_t, int32_t, int32_t, int32_t)
