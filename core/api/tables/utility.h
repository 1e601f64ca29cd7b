// Plain C functions the front end calls on its own thread: shared arrays, aligned memory and
// the 12-bit CRC.
#pragma once

#define VC_TABLE_utility(X)    \
  X(CUSTOM, floatArray_create)   \
  X(CUSTOM, floatArray_data)     \
  X(CUSTOM, floatArray_size)     \
  X(CUSTOM, floatArray_delete)   \
  X(CUSTOM, doubleArray_create)  \
  X(CUSTOM, doubleArray_data)    \
  X(CUSTOM, doubleArray_size)    \
  X(CUSTOM, doubleArray_delete)  \
  X(CUSTOM, complexArray_create) \
  X(CUSTOM, complexArray_data)   \
  X(CUSTOM, complexArray_size)   \
  X(CUSTOM, complexArray_delete) \
  X(CUSTOM, mem_malloc)          \
  X(CUSTOM, mem_free)            \
  X(CUSTOM, mem_memcpy)          \
  X(CUSTOM, crc12)               \
  X(CUSTOM, crc12_check)
