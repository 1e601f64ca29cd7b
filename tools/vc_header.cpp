// Writes vestacore.h, the C declarations of every export: one group per member table, the rows
// in table order, each export with the C type its row makes (the same types the generated
// exports are checked against) and the hand-written exports with the types they are declared
// with. A C++ type with no C spelling below fails to compile here, naming the type.
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <string>
#include <type_traits>
#include <vector>

#include "allTables.inc"
#include "classHeaders.inc"
#include "api/customExports.h"
#include "api/table.h"
#include "modes/ft8/ft8Decoder.h"
#include "runtime/arrayHandle.h"

namespace {

// The C spelling of T around a declarator ("" for an abstract one, else a name or "(*)").
template <class T>
struct cType {
  static_assert(sizeof(T) == 0, "this C++ type has no C spelling in vestacore.h: add one to tools/vc_header.cpp");
};

std::string join(const char* base, const std::string& declarator) {
  if (declarator.empty()) return base;
  if (declarator[0] == '*') return base + declarator;
  return std::string(base) + " " + declarator;
}

#define VC_C_SPELLING(T, spelling) \
  template <>                      \
  struct cType<T> {                \
    static std::string declare(const std::string& d) { return join(spelling, d); } \
  };
VC_C_SPELLING(void, "void")
VC_C_SPELLING(bool, "bool")
VC_C_SPELLING(char, "char")
VC_C_SPELLING(signed char, "int8_t")
VC_C_SPELLING(unsigned char, "unsigned char")
VC_C_SPELLING(int16_t, "int16_t")
VC_C_SPELLING(uint16_t, "uint16_t")
VC_C_SPELLING(int32_t, "int32_t")
VC_C_SPELLING(uint32_t, "uint32_t")
VC_C_SPELLING(int64_t, "int64_t")
VC_C_SPELLING(uint64_t, "uint64_t")
VC_C_SPELLING(long long, "long long")
VC_C_SPELLING(unsigned long long, "unsigned long long")
VC_C_SPELLING(float, "float")
VC_C_SPELLING(double, "double")
VC_C_SPELLING(vc::arrayHandle, "vcArrayHandle")
VC_C_SPELLING(vc::ft8::ft8Result, "vcFt8Result")
#undef VC_C_SPELLING

template <class T>
struct cType<const T> {
  static std::string declare(const std::string& d) { return "const " + cType<T>::declare(d); }
};
template <class T>
struct cType<T* const> {
  static std::string declare(const std::string& d) { return cType<T>::declare("*const " + d); }
};
template <class T>
struct cType<T*> {
  static std::string declare(const std::string& d) {
    if constexpr (std::is_function_v<T>)
      return cType<T>::declare("(*" + d + ")");
    else
      return cType<T>::declare(d.empty() ? "*" : (d[0] == '*' ? "*" + d : "* " + d));
  }
};
template <class R, class... A>
struct cType<R(A...)> {
  static std::string declare(const std::string& d) {
    std::string params;
    ((params += (params.empty() ? "" : ", ") + cType<A>::declare("")), ...);
    return cType<R>::declare(d + "(" + (params.empty() ? "void" : params) + ")");
  }
};
template <class R, class... A>
struct cType<R(A...) noexcept> : cType<R(A...)> {};

template <class F>
std::string declaration(const char* name) {
  return cType<F>::declare(name) + ";";
}

using vc::api::callbackOf;
using vc::api::setArgOf;

#define VC_DECL(kind, ...) VC_DECL_##kind(__VA_ARGS__)
#define VC_DECL_CREATE(Cls, Type) declaration<VC_CTYPE_CREATE(Cls, Type)>(#Cls "_create"),
#define VC_DECL_RELEASE(Cls) declaration<VC_CTYPE_RELEASE(Cls)>(#Cls "_release"),
#define VC_DECL_BIND(Cls, Type, M) declaration<VC_CTYPE_BIND(Cls, Type, M)>(#Cls "_bind" #M),
#define VC_DECL_SET(Cls, Type, M) declaration<VC_CTYPE_SET(Cls, Type, M)>(#Cls "_set" #M),
#define VC_DECL_PROP(Cls, Type, M) VC_DECL_BIND(Cls, Type, M) VC_DECL_SET(Cls, Type, M)
#define VC_DECL_COLL(Cls, Type, M)                                       \
  VC_DECL_BIND(Cls, Type, M)                                             \
  declaration<VC_CTYPE_COLLSET(Cls, Type, M)>(#Cls "_set" #M),           \
      declaration<VC_CTYPE_COLLRESET(Cls, Type, M)>(#Cls "_reset" #M),
#define VC_DECL_EVENT(Cls, Type, M) VC_DECL_BIND(Cls, Type, M)
#define VC_DECL_METHOD(Cls, Type, m, ...) \
  declaration<VC_CTYPE_METHOD(Cls, Type, m __VA_OPT__(, ) __VA_ARGS__)>(#Cls "_" #m),
#define VC_DECL_CUSTOM(name) declaration<decltype(name)>(#name),

struct group {
  const char* table;
  std::vector<std::string> declarations;
};

#define VC_GROUP(stem) group{#stem, {VC_TABLE_##stem(VC_DECL)}},

// The C layout of ft8decode's results, checked against the decoder's own.
static_assert(offsetof(vc::ft8::ft8Result, frequency) == 0 && offsetof(vc::ft8::ft8Result, time) == 4 &&
              offsetof(vc::ft8::ft8Result, snr) == 8 && offsetof(vc::ft8::ft8Result, message) == 12 &&
              offsetof(vc::ft8::ft8Result, unwritten) == 22 && sizeof(vc::ft8::ft8Result) == 32);

const char* const preamble = R"(/* vestacore: the C interface of the engine. Generated from the member tables by
 * tools/vc_header.cpp; do not edit.
 *
 * Objects are handles (void*) made by <Class>_create and given back with <Class>_release; a
 * handle of a derived class is accepted by its base's exports. Callbacks run on the thread that
 * calls getUpdates or getRenderUpdates. */
#ifndef VESTACORE_H
#define VESTACORE_H

#include <stdbool.h>
#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

/* An array made by floatArray_create, doubleArray_create or complexArray_create. */
typedef struct vcArrayHandle vcArrayHandle;

/* One message decoded by ft8decode; 32 bytes, little-endian. */
typedef struct vcFt8Result {
  float frequency;       /* Hz, the signal's lowest tone */
  float time;            /* s, the signal's start from the start of the file */
  float snr;             /* dB */
  uint8_t message[10];   /* 77 bits, most significant first */
  uint8_t unwritten[10]; /* left as the caller wrote them */
} vcFt8Result;
)";

const char* const postamble = R"(
#ifdef __cplusplus
}
#endif

#endif /* VESTACORE_H */
)";

}  // namespace

int main(int argc, char** argv) {
  if (argc != 2) {
    std::fprintf(stderr, "usage: vc_header vestacore.h\n");
    return 2;
  }
  const std::vector<group> groups = {VC_FOR_EACH_TABLE(VC_GROUP)};
  FILE* out = std::fopen(argv[1], "w");
  if (!out) return 1;
  std::fputs(preamble, out);
  for (const auto& g : groups) {
    std::fprintf(out, "\n/* %s */\n", g.table);
    for (const auto& d : g.declarations) std::fprintf(out, "%s\n", d.c_str());
  }
  std::fputs(postamble, out);
  return std::fclose(out) == 0 ? 0 : 1;
}
