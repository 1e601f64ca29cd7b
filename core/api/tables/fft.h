// The engine's FFTs for the front end, run on the calling thread with that thread's plans.
#pragma once

#define VC_TABLE_fft(X) \
  X(CUSTOM, fft_Fwd)    \
  X(CUSTOM, fft_Rev)    \
  X(CUSTOM, fft_FwdR)
