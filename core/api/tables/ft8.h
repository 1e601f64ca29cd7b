// The FT8/FT4 decoder entry, run on the calling thread.
#pragma once

#define VC_TABLE_ft8(X) X(CUSTOM, ft8decode)
