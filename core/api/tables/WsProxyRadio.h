// A radio fed by a remote IQ proxy over WebSocket; its base members are reached through the
// Radio exports on the same handle.
#pragma once

#define VC_TABLE_INCLUDE_WsProxyRadio "radios/wsproxy/WsProxyRadio.h"

#define VC_TABLE_WsProxyRadio(X)                       \
  X(CREATE, WsProxyRadio, WsProxyRadio)                \
  X(RELEASE, WsProxyRadio)                             \
  X(PROP, WsProxyRadio, WsProxyRadio, RemoteID)        \
  X(PROP, WsProxyRadio, WsProxyRadio, URI)
