// The slot recorder and sender of the timed weak-signal modes. queueMsg is written by hand
// (core/api/JTModDemodQueueMsg.cpp): it takes a reference on the caller's tone array.
#pragma once

#define VC_TABLE_INCLUDE_JTModDemod "modes/jt/JTModDemod.h"

#define VC_TABLE_JTModDemod(X)                               \
  X(CREATE, JTModDemod, JTModDemod)                          \
  X(RELEASE, JTModDemod)                                     \
  X(PROP, JTModDemod, JTModDemod, saveDirectory)             \
  X(PROP, JTModDemod, JTModDemod, samplesPerSymbol)          \
  X(PROP, JTModDemod, JTModDemod, toneSpacing)               \
  X(PROP, JTModDemod, JTModDemod, samplesPerBlock)           \
  X(PROP, JTModDemod, JTModDemod, endPadding)                \
  X(PROP, JTModDemod, JTModDemod, period)                    \
  X(PROP, JTModDemod, JTModDemod, Decimation)                \
  X(PROP, JTModDemod, JTModDemod, SaveMode)                  \
  X(PROP, JTModDemod, JTModDemod, FreqDevTable)              \
  X(PROP, JTModDemod, JTModDemod, TaperSamples)              \
  X(PROP, JTModDemod, JTModDemod, StartDelaySamples)         \
  X(PROP, JTModDemod, JTModDemod, Enabled)                   \
  X(EVENT, JTModDemod, JTModDemod, newFile)                  \
  X(CUSTOM, JTModDemod_queueMsg)
