// Expands a class's member table into its exports.
//
// A table is a macro list, one entry per member:
//   #define VC_TABLE_agc(X)  (one entry per line, each line ending in a backslash)
//     X(CREATE, agc, agc)                      agc_create
//     X(RELEASE, agc)                          agc_release
//     X(PROP, agc, agc, Attack)                agc_bindAttack, agc_setAttack ("agc.Attack.set")
//     X(BIND, Cls, Type, member)               bind only (a value the front end only reads)
//     X(SET, Cls, Type, member)                set only
//     X(COLL, Wireless, Wireless, inputDevices)  bind, set ("....set") and reset ("....reset")
//     X(EVENT, Wireless, Wireless, MidiData)   bind of an event (bare, scalar or text)
//     X(METHOD, Radio, Radio, start)           Radio_start ("Radio.start()")
//     X(METHOD, Wireless, Wireless, SendMidi, int32_t, int32_t, ...)  with the C argument types
//     X(CUSTOM, name)                          written by hand; listed for the manifest
// Cls is the name before the underscore (and in task names); Type is the C++ class whose
// members the exports reach; a handle of any class derived from Type is accepted.
// core/api/<Class>.cpp expands its table with VC_TABLE_<Class>(VC_GEN_EXPORT); the manifest
// tool expands every table with VC_GEN_NAME.
#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <tuple>
#include <type_traits>
#include <utility>

#include "api/export.h"
#include "api/tableNames.h"
#include "runtime/apiHandle.h"
#include "runtime/asyncCollection.h"
#include "runtime/asyncEvent.h"
#include "runtime/asyncObject.h"
#include "runtime/asyncProperty.h"
#include "runtime/bareEvent.h"
#include "runtime/startup.h"

namespace vc::api {

// ---- What each member kind takes across the interface ----

template <class M>
struct memberTraits;

template <class T>
struct memberTraits<asyncProperty<T>> {
  using callback = void (*)(T);
  using setArg = T;
  static std::optional<T> convert(T v) { return v; }
};
template <>
struct memberTraits<asyncProperty<std::string>> {
  using callback = void (*)(const char*);
  using setArg = const char*;
  static std::optional<std::string> convert(const char* v) {
    if (!v) return std::nullopt;
    return std::string(v);
  }
};
template <class X>
struct memberTraits<asyncProperty<std::shared_ptr<X>>> {
  using callback = void (*)(void*);
  using setArg = void*;
  // The reference is taken at the call, so the front end may release its handle at once.
  static std::optional<std::shared_ptr<X>> convert(void* h) {
    auto obj = handleAs<X>(h);
    if (!obj) return std::nullopt;
    return obj;
  }
};
template <class X>
struct memberTraits<asyncCollection<X>> {
  using callback = collectionCallback;
  using itemType = X;
};
template <class X>
struct memberTraits<asyncPersistantCollection<X>> : memberTraits<asyncCollection<X>> {};
template <class T>
struct memberTraits<asyncEvent<T>> {
  using callback = typename asyncEvent<T>::callback_type;
};
template <class Fn>
struct memberTraits<bareEvent<Fn>> {
  using callback = Fn;
};

template <class M>
using callbackOf = typename memberTraits<M>::callback;
template <class M>
using setArgOf = typename memberTraits<M>::setArg;

// ---- Method arguments: C type at the call to the method's parameter type ----

template <class Param, class CType, class = void>
struct argConverter {
  static std::optional<Param> convert(CType v) { return static_cast<Param>(v); }
};
template <>
struct argConverter<std::string, const char*> {
  static std::optional<std::string> convert(const char* v) {
    if (!v) return std::nullopt;
    return std::string(v);
  }
};
template <class X>
struct argConverter<std::shared_ptr<X>, void*, std::enable_if_t<std::is_base_of_v<asyncObject, X>>> {
  static std::optional<std::shared_ptr<X>> convert(void* h) {
    auto obj = handleAs<X>(h);
    if (!obj) return std::nullopt;
    return obj;
  }
};

template <class F>
struct methodTraits;
template <class C, class R, class... Ps>
struct methodTraits<R (C::*)(Ps...)> {
  using params = std::tuple<std::remove_cvref_t<Ps>...>;
};

// ---- Export bodies ----

template <class T>
struct creator {
  static std::shared_ptr<T> make(std::shared_ptr<syncTask> exec) { return std::make_shared<T>(std::move(exec)); }
};

template <class Type>
void* createExport() {
  return newHandle(creator<Type>::make(globalSyncTask()));
}

template <class Type, auto Member, class Cb>
void bindExport(void* h, Cb cb) {
  auto obj = handleAs<Type>(h);
  if (!obj) return;
  auto& member = (*obj).*Member;
  if constexpr (requires { member.bind(cb, obj.get()); })
    member.bind(cb, obj.get());
  else
    member.bind(cb);
}

template <class Type, auto Member, class Arg>
void setExport(const char* task, void* h, Arg arg) {
  auto obj = handleAs<Type>(h);
  if (!obj) return;
  using M = std::remove_cvref_t<decltype((*obj).*Member)>;
  auto value = memberTraits<M>::convert(arg);
  if (!value) return;
  auto* target = obj.get();
  target->queueSetItem(taskEntry(
      [obj = std::move(obj), v = std::move(*value)]() mutable { ((*obj).*Member).clientSet(std::move(v)); }, task));
}

template <class Type, auto Member>
void collectionSetExport(const char* task, void* h, int32_t type, int32_t index, void* item) {
  auto obj = handleAs<Type>(h);
  if (!obj) return;
  using M = std::remove_cvref_t<decltype((*obj).*Member)>;
  auto ref = handleAs<typename memberTraits<M>::itemType>(item);
  if (!ref) return;
  auto* target = obj.get();
  target->queueSetItem(taskEntry(
      [obj = std::move(obj), type, index, ref = std::move(ref)]() mutable {
        ((*obj).*Member).change(type, index, std::move(ref));
      },
      task));
}

template <class Type, auto Member>
void collectionResetExport(const char* task, void* h) {
  auto obj = handleAs<Type>(h);
  if (!obj) return;
  auto* target = obj.get();
  target->queueSetItem(taskEntry([obj = std::move(obj)] { ((*obj).*Member).reset(); }, task));
}

template <class Type, auto Method, class... CArgs>
void methodExport(const char* task, void* h, CArgs... cargs) {
  auto obj = handleAs<Type>(h);
  if (!obj) return;
  using Params = typename methodTraits<decltype(Method)>::params;
  static_assert(std::tuple_size_v<Params> == sizeof...(CArgs), "method table entry and method disagree");
  auto converted = [&]<std::size_t... I>(std::index_sequence<I...>) {
    return std::make_tuple(argConverter<std::tuple_element_t<I, Params>, CArgs>::convert(cargs)...);
  }(std::index_sequence_for<CArgs...>{});
  const bool ok = std::apply([](const auto&... o) { return (true && ... && o.has_value()); }, converted);
  if (!ok) return;
  auto args = std::apply([](auto&... o) { return Params(std::move(*o)...); }, converted);
  auto* target = obj.get();
  target->queueSetItem(taskEntry(
      [obj = std::move(obj), args = std::move(args)]() mutable {
        std::apply([&](auto&... a) { ((*obj).*Method)(std::move(a)...); }, args);
      },
      task));
}

}  // namespace vc::api

// ---- Expansion into exports ----

#define VC_GEN_EXPORT(kind, ...) VC_EXPORT_##kind(__VA_ARGS__)

#define VC_EXPORT_CREATE(Cls, Type)                                                              \
  VC_API void* Cls##_create() {                                                                   \
    return ::vc::api::guarded(#Cls "_create", static_cast<void*>(nullptr),                       \
                              [] { return ::vc::api::createExport<Type>(); });                    \
  }

#define VC_EXPORT_RELEASE(Cls) \
  VC_API void Cls##_release(void* h) { ::vc::api::guarded(#Cls "_release", [&] { ::vc::releaseHandle(h); }); }

#define VC_EXPORT_BIND(Cls, Type, M)                                                               \
  VC_API void Cls##_bind##M(void* h, ::vc::api::callbackOf<decltype(Type::M)> cb) {               \
    ::vc::api::guarded(#Cls "_bind" #M, [&] { ::vc::api::bindExport<Type, &Type::M>(h, cb); });   \
  }

#define VC_EXPORT_SET(Cls, Type, M)                                                                   \
  VC_API void Cls##_set##M(void* h, ::vc::api::setArgOf<decltype(Type::M)> v) {                     \
    ::vc::api::guarded(#Cls "_set" #M,                                                               \
                       [&] { ::vc::api::setExport<Type, &Type::M>(#Cls "." #M ".set", h, v); });    \
  }

#define VC_EXPORT_PROP(Cls, Type, M) VC_EXPORT_BIND(Cls, Type, M) VC_EXPORT_SET(Cls, Type, M)

#define VC_EXPORT_COLL(Cls, Type, M)                                                                 \
  VC_EXPORT_BIND(Cls, Type, M)                                                                       \
  VC_API void Cls##_set##M(void* h, int32_t type, int32_t index, void* item) {                      \
    ::vc::api::guarded(#Cls "_set" #M, [&] {                                                         \
      ::vc::api::collectionSetExport<Type, &Type::M>(#Cls "." #M ".set", h, type, index, item);      \
    });                                                                                              \
  }                                                                                                  \
  VC_API void Cls##_reset##M(void* h) {                                                              \
    ::vc::api::guarded(#Cls "_reset" #M,                                                             \
                       [&] { ::vc::api::collectionResetExport<Type, &Type::M>(#Cls "." #M ".reset", h); }); \
  }

#define VC_EXPORT_EVENT(Cls, Type, M) VC_EXPORT_BIND(Cls, Type, M)

#define VC_EXPORT_METHOD(Cls, Type, m, ...)                                                          \
  VC_API void Cls##_##m(void* h VC_PARAMS(__VA_ARGS__)) {                                            \
    ::vc::api::guarded(#Cls "_" #m, [&] {                                                            \
      ::vc::api::methodExport<Type, &Type::m>(#Cls "." #m "()", h VC_ARGS(__VA_ARGS__));             \
    });                                                                                              \
  }

#define VC_EXPORT_CUSTOM(name)

// Parameter lists for up to eight method arguments.
#define VC_CAT_(a, b) a##b
#define VC_CAT(a, b) VC_CAT_(a, b)
#define VC_NARGS(...) VC_NARGS_(__VA_ARGS__, 8, 7, 6, 5, 4, 3, 2, 1)
#define VC_NARGS_(a1, a2, a3, a4, a5, a6, a7, a8, N, ...) N
#define VC_PARAMS(...) __VA_OPT__(, VC_CAT(VC_PARAMS_, VC_NARGS(__VA_ARGS__))(__VA_ARGS__))
#define VC_ARGS(...) __VA_OPT__(, VC_CAT(VC_ARGS_, VC_NARGS(__VA_ARGS__))(__VA_ARGS__))
#define VC_PARAMS_1(t1) t1 a1
#define VC_PARAMS_2(t1, t2) t1 a1, t2 a2
#define VC_PARAMS_3(t1, t2, t3) t1 a1, t2 a2, t3 a3
#define VC_PARAMS_4(t1, t2, t3, t4) t1 a1, t2 a2, t3 a3, t4 a4
#define VC_PARAMS_5(t1, t2, t3, t4, t5) t1 a1, t2 a2, t3 a3, t4 a4, t5 a5
#define VC_PARAMS_6(t1, t2, t3, t4, t5, t6) t1 a1, t2 a2, t3 a3, t4 a4, t5 a5, t6 a6
#define VC_PARAMS_7(t1, t2, t3, t4, t5, t6, t7) t1 a1, t2 a2, t3 a3, t4 a4, t5 a5, t6 a6, t7 a7
#define VC_PARAMS_8(t1, t2, t3, t4, t5, t6, t7, t8) t1 a1, t2 a2, t3 a3, t4 a4, t5 a5, t6 a6, t7 a7, t8 a8
#define VC_ARGS_1(t1) a1
#define VC_ARGS_2(t1, t2) a1, a2
#define VC_ARGS_3(t1, t2, t3) a1, a2, a3
#define VC_ARGS_4(t1, t2, t3, t4) a1, a2, a3, a4
#define VC_ARGS_5(t1, t2, t3, t4, t5) a1, a2, a3, a4, a5
#define VC_ARGS_6(t1, t2, t3, t4, t5, t6) a1, a2, a3, a4, a5, a6
#define VC_ARGS_7(t1, t2, t3, t4, t5, t6, t7) a1, a2, a3, a4, a5, a6, a7
#define VC_ARGS_8(t1, t2, t3, t4, t5, t6, t7, t8) a1, a2, a3, a4, a5, a6, a7, a8
