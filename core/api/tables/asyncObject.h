/*
 * Lists the exports of asyncObject: two events, Deleted and Echo, and the method Ping with one
 * int32_t.
 */
#pragma once

#define VC_TABLE_INCLUDE_asyncObject "runtime/asyncObject.h"

#define VC_TABLE_asyncObject(X)                  \
  X(CREATE, asyncObject, asyncObject)            \
  X(RELEASE, asyncObject)                        \
  X(EVENT, asyncObject, asyncObject, Deleted)    \
  X(EVENT, asyncObject, asyncObject, Echo)       \
  X(METHOD, asyncObject, asyncObject, Ping, int32_t)
