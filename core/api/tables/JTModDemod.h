// The slot recorder and sender of the timed weak-signal modes. queueMsg's tones are a float
// array header: one that is no live float header is refused before a word of it is read, and
// the samples of one that is are shared at the call, so the front end may delete its header
// (and its array) as soon as the call returns.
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
  X(METHOD, JTModDemod, JTModDemod, queueMsg, vc::arrayHandle*, int32_t, int32_t)
