/*
 * Lists the exports of hellschreiberModDemod; it has a sentChars event and a QueueText method like
 * the RTTY table, but no newChars event, so no received characters are exported here.
 */
#pragma once

#define VC_TABLE_INCLUDE_hellschreiberModDemod "modes/hell/hellschreiberModDemod.h"

#define VC_TABLE_hellschreiberModDemod(X)                                       \
  X(CREATE, hellschreiberModDemod, hellschreiberModDemod)                       \
  X(RELEASE, hellschreiberModDemod)                                             \
  X(PROP, hellschreiberModDemod, hellschreiberModDemod, frequencyStep)          \
  X(EVENT, hellschreiberModDemod, hellschreiberModDemod, sentChars)             \
  X(METHOD, hellschreiberModDemod, hellschreiberModDemod, QueueText, const char*, int32_t)
