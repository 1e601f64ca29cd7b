// The exports written by hand (the CUSTOM rows of the tables), declared once. Their export files
// define them against these declarations, so a definition that drifts from its declaration does
// not compile, and the C header's generator reads each one's C type here.
#pragma once

#include <cstdint>

#include "api/export.h"

namespace vc {
struct arrayHandle;
namespace ft8 {
struct ft8Result;
}
}  // namespace vc

// runtime
VC_API void init(const char* logPath, int32_t mode);
VC_API void getUpdates();
VC_API void getRenderUpdates();

// utility
VC_API vc::arrayHandle* floatArray_create(int32_t n);
VC_API void* floatArray_data(vc::arrayHandle* h);
VC_API int32_t floatArray_size(vc::arrayHandle* h);
VC_API void floatArray_delete(vc::arrayHandle* h);
VC_API vc::arrayHandle* doubleArray_create(int32_t n);
VC_API void* doubleArray_data(vc::arrayHandle* h);
VC_API int32_t doubleArray_size(vc::arrayHandle* h);
VC_API void doubleArray_delete(vc::arrayHandle* h);
VC_API vc::arrayHandle* complexArray_create(int32_t n);
VC_API void* complexArray_data(vc::arrayHandle* h);
VC_API int32_t complexArray_size(vc::arrayHandle* h);
VC_API void complexArray_delete(vc::arrayHandle* h);
VC_API void* mem_malloc(int32_t bytes);
VC_API void mem_free(void* block);
VC_API int32_t mem_memcpy(void* destination, const void* source, int32_t n);
VC_API uint16_t crc12(const unsigned char* bytes, int32_t length);
VC_API bool crc12_check(const unsigned char* bytes, int32_t length);

// fft
VC_API void fft_Fwd(vc::arrayHandle* in, vc::arrayHandle* out);
VC_API void fft_Rev(vc::arrayHandle* in, vc::arrayHandle* out);
VC_API void fft_FwdR(vc::arrayHandle* in, vc::arrayHandle* out);

// ft8
VC_API int32_t ft8decode(const char* path, vc::ft8::ft8Result* results, void* unused, int32_t protocol);
