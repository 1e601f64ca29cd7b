// A careless front end: every export of every class with a member table, called through the
// built library with null, released and wrong-class handles, null callbacks, extreme numbers,
// NaN and infinities, empty, very long, non-UTF-8 and format-like texts, and in the wrong order
// (release twice, start before set-up, set after release); then several threads that create,
// bind, set, start, stop and release radios while the front end's thread drains the updates.
// Wrong input must give a log line or nothing: no crash, no hang, and every object ends (its
// Deleted notice arrives) once its handles are released.
#include <gtest/gtest.h>

#include <atomic>
#include <cmath>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <functional>
#include <iterator>
#include <limits>
#include <map>
#include <set>
#include <string>
#include <thread>
#include <tuple>
#include <type_traits>
#include <typeindex>
#include <utility>
#include <vector>

#include "allTables.inc"
#include "api/customExports.h"
#include "api/table.h"
#include "files.h"
#include "frontend.h"
#include "soakClasses.inc"

namespace {

vc::test::Library& lib() {
  static vc::test::Library* l = [] {
    // Channels and the Wireless object need no sound here: kept off the suite's JACK server, and
    // the environment is set before the library's threads start.
    ::unsetenv("JACK_DEFAULT_SERVER");
    ::setenv("JACK_NO_START_SERVER", "1", 1);
    ::setenv("VESTACORE_SDRPLAY_API", VESTA_FAKE_SDRPLAY, 1);
    ::setenv("VESTA_FAKE_SDRPLAY_DEVICES", "SN1:255", 1);
    auto* created = new vc::test::Library;
    created->init(vc::test::tempLogPath("careless"), 1);
    return created;
  }();
  return *l;
}

template <class Fn>
Fn* sym(const std::string& name) {
  return lib().sym<Fn>(name.c_str());
}

void releaseAny(void* h) { sym<void(void*)>("asyncObject_release")(h); }

// ---- Values a careless front end passes ----

template <class T>
std::vector<T> extremes() {
  if constexpr (std::is_same_v<T, bool>) {
    return {false, true};
  } else if constexpr (std::is_floating_point_v<T>) {
    using L = std::numeric_limits<T>;
    return {T(0), L::quiet_NaN(), L::infinity(), -L::infinity(), L::max(), L::lowest(), L::denorm_min(), T(-0.0)};
  } else {
    using L = std::numeric_limits<T>;
    return {T(0), T(-1), L::min(), L::max(), T(1), T(48000)};
  }
}

const std::string longText(1 << 20, 'x');
// The first value of each list is the harmless one the other arguments keep.
const std::vector<const char*> texts = {"",
                                        nullptr,
                                        longText.c_str(),
                                        "\xff\xfe\x80\xc3\x28 \xed\xa0\x80",
                                        "{} {:x} %s %n %d {0} }{",
                                        "RSP2",
                                        "RSPduo",
                                        "ws://127.0.0.1:1/x?y",
                                        "driver=none,serial=1",
                                        "a,b,,c,0123456789012345678901234567890123456789"};

// The handles each call is made with: the object's own, one of its class already released, one
// of a class it does not derive from, an array header, which is no object handle at all, and null.
struct target {
  void* own = nullptr;
  void* released = nullptr;
  void* foreign = nullptr;
  void* array = nullptr;
  std::vector<void*> bad() const { return {nullptr, released, foreign, array}; }
  std::vector<void*> all() const { return {nullptr, released, foreign, array, own}; }
};

template <class T>
std::vector<T> valuesFor(const target& t) {
  if constexpr (std::is_same_v<T, const char*>)
    return texts;
  else if constexpr (std::is_same_v<T, void*>)
    return t.all();
  else
    return extremes<T>();
}

// ---- Callbacks a careless front end binds ----

template <class Fn>
struct ignore;
template <class R, class... A>
struct ignore<R (*)(A...)> {
  static R call(A...) {
    if constexpr (!std::is_void_v<R>) return R{};
  }
};

std::atomic<int> callbacksRun{0};

// Members that hand the front end handles: it owns them and releases each.
void takeObject(void* h) {
  ++callbacksRun;
  releaseAny(h);
}
void takeItem(uint64_t, uint64_t, void* h) {
  ++callbacksRun;
  releaseAny(h);
}
void takeChannel(void* h, int64_t, int32_t, int32_t) {
  ++callbacksRun;
  releaseAny(h);
}

template <class M>
struct isObjectProperty : std::false_type {};
template <class X>
struct isObjectProperty<vc::asyncProperty<std::shared_ptr<X>>> : std::true_type {};

template <class M>
vc::api::callbackOf<M> listener() {
  using Cb = vc::api::callbackOf<M>;
  if constexpr (isObjectProperty<M>::value)
    return &takeObject;
  else if constexpr (std::is_same_v<Cb, vc::collectionCallback>)
    return &takeItem;
  else if constexpr (std::is_same_v<Cb, void (*)(void*, int64_t, int32_t, int32_t)>)
    return &takeChannel;
  else
    return &ignore<Cb>::call;
}

// ---- One careless routine per table row ----

struct row {
  std::string exportName;
  std::function<void(const target&)> run;
};

// The create export of each class, by the class the exports reach, for collection items.
std::map<std::type_index, std::string>& creators() {
  static std::map<std::type_index, std::string> m;
  return m;
}

template <class M>
row bindRow(std::string name) {
  return {name, [name](const target& t) {
            auto bind = sym<void(void*, vc::api::callbackOf<M>)>(name);
            for (void* h : t.all()) {
              bind(h, nullptr);
              bind(h, listener<M>());
            }
            // A null callback stops the notifications; binding again resumes them.
            bind(t.own, nullptr);
            bind(t.own, listener<M>());
          }};
}

template <class M>
row setRow(std::string name) {
  using Arg = vc::api::setArgOf<M>;
  return {name, [name](const target& t) {
            auto set = sym<void(void*, Arg)>(name);
            const auto values = valuesFor<Arg>(t);
            for (void* h : t.bad()) set(h, values.back());
            for (Arg v : values) set(t.own, v);
          }};
}

template <class M>
row collectionRows(std::string bindName, std::string setName, std::string resetName, std::vector<row>& rows) {
  using Item = typename vc::api::memberTraits<M>::itemType;
  rows.push_back(bindRow<M>(bindName));
  rows.push_back({setName, [setName](const target& t) {
                    auto set = sym<void(void*, int32_t, int32_t, void*)>(setName);
                    const auto creator = creators().find(typeid(Item));
                    void* item = creator == creators().end() ? nullptr : sym<void*()>(creator->second)();
                    for (void* h : t.bad()) set(h, 3, 0, item);
                    for (int32_t type : {3, 0, 4, 1, 2, 5, -1, std::numeric_limits<int32_t>::max()})
                      for (int32_t index : {0, 1, -1, std::numeric_limits<int32_t>::min(), std::numeric_limits<int32_t>::max()})
                        for (void* it : {item, t.own, t.foreign, t.released, t.array, static_cast<void*>(nullptr)}) set(t.own, type, index, it);
                    releaseAny(item);
                  }});
  return {resetName, [resetName](const target& t) {
            auto reset = sym<void(void*)>(resetName);
            for (void* h : t.all()) reset(h);
          }};
}

// Each argument in turn takes every extreme while the others keep their first value.
template <class... A>
row methodRow(std::string name) {
  return {name, [name](const target& t) {
            auto call = sym<void(void*, A...)>(name);
            const std::tuple<std::vector<A>...> values{valuesFor<A>(t)...};
            const auto firsts = [&] { return std::apply([](const auto&... v) { return std::tuple<A...>{v.front()...}; }, values); };
            for (void* h : t.bad()) std::apply([&](A... a) { call(h, a...); }, firsts());
            [&]<std::size_t... I>(std::index_sequence<I...>) {
              (
                  [&] {
                    for (auto v : std::get<I>(values)) {
                      auto args = firsts();
                      std::get<I>(args) = v;
                      std::apply([&](A... a) { call(t.own, a...); }, args);
                    }
                  }(),
                  ...);
            }(std::index_sequence_for<A...>{});
          }};
}

#define SOAK_ROW(kind, ...) SOAK_##kind(__VA_ARGS__)
#define SOAK_CREATE(Cls, Type)
#define SOAK_RELEASE(Cls)
#define SOAK_MEMBER(Type, M) std::remove_cvref_t<decltype(std::declval<vc::Type&>().M)>
#define SOAK_BIND(Cls, Type, M) rows.push_back(bindRow<SOAK_MEMBER(Type, M)>(#Cls "_bind" #M));
#define SOAK_SET(Cls, Type, M) rows.push_back(setRow<SOAK_MEMBER(Type, M)>(#Cls "_set" #M));
#define SOAK_PROP(Cls, Type, M) SOAK_BIND(Cls, Type, M) SOAK_SET(Cls, Type, M)
#define SOAK_EVENT(Cls, Type, M) SOAK_BIND(Cls, Type, M)
#define SOAK_COLL(Cls, Type, M) \
  rows.push_back(collectionRows<SOAK_MEMBER(Type, M)>(#Cls "_bind" #M, #Cls "_set" #M, #Cls "_reset" #M, rows));
#define SOAK_METHOD(Cls, Type, m, ...) rows.push_back(methodRow<__VA_ARGS__>(#Cls "_" #m));
#define SOAK_CUSTOM(name)

#define SOAK_CREATOR(kind, ...) SOAK_CREATOR_##kind(__VA_ARGS__)
#define SOAK_CREATOR_CREATE(Cls, Type) creators()[typeid(vc::Type)] = #Cls "_create";
#define SOAK_CREATOR_RELEASE(...)
#define SOAK_CREATOR_BIND(...)
#define SOAK_CREATOR_SET(...)
#define SOAK_CREATOR_PROP(...)
#define SOAK_CREATOR_EVENT(...)
#define SOAK_CREATOR_COLL(...)
#define SOAK_CREATOR_METHOD(...)
#define SOAK_CREATOR_CUSTOM(...)

#define SOAK_CLASS_ROWS(stem) \
  if (cls == #stem) {         \
    VC_TABLE_##stem(SOAK_ROW) \
  }
#define SOAK_CLASS_CREATORS(stem) VC_TABLE_##stem(SOAK_CREATOR)
#define SOAK_CLASS_NAME(stem) #stem,

std::vector<row> rowsOf(const std::string& cls) {
  VC_FOR_EACH_CLASS_TABLE(SOAK_CLASS_CREATORS)
  std::vector<row> rows;
  VC_FOR_EACH_CLASS_TABLE(SOAK_CLASS_ROWS)
  return rows;
}

const std::vector<std::string> classes = {VC_FOR_EACH_CLASS_TABLE(SOAK_CLASS_NAME)};

// ---- Lifetime: every object ends once its handles are gone ----

std::atomic<int> deletions{0};
void onDeleted(int32_t) { ++deletions; }

class carelessFrontEnd : public ::testing::TestWithParam<std::string> {};

TEST_P(carelessFrontEnd, everyExportToleratesWrongInputAndTheObjectEnds) {
  const std::string cls = GetParam();
  const auto create = sym<void*()>(cls + "_create");
  const auto release = sym<void(void*)>(cls + "_release");
  const auto bindDeleted = sym<void(void*, void (*)(int32_t))>("asyncObject_bindDeleted");

  target t;
  t.own = create();
  ASSERT_NE(t.own, nullptr);
  t.released = create();
  release(t.released);
  t.foreign = cls == "asyncObject" ? sym<void*()>("agc_create")() : sym<void*()>("asyncObject_create")();
  t.array = sym<void*(int32_t)>("floatArray_create")(16);

  for (const auto& r : rowsOf(cls)) {
    SCOPED_TRACE(r.exportName);
    r.run(t);
    // The executor is not left stuck behind what the row queued.
    ASSERT_TRUE(lib().echoBarrier(t.own));
  }

  deletions = 0;
  bindDeleted(t.own, &onDeleted);
  bindDeleted(t.foreign, &onDeleted);
  release(t.own);
  release(t.own);
  release(t.released);
  releaseAny(t.foreign);
  releaseAny(t.array);
  // The header was never taken for a handle: it is still live, and goes now.
  EXPECT_EQ(sym<int32_t(void*)>("floatArray_size")(t.array), 16);
  sym<void(void*)>("floatArray_delete")(t.array);
  EXPECT_TRUE(lib().pumpUntil([] { return deletions.load() == 2; })) << deletions.load();
}

INSTANTIATE_TEST_SUITE_P(, carelessFrontEnd, ::testing::ValuesIn(classes),
                         [](const auto& info) { return info.param; });


// ---- Array arguments: what is no live header of the kind an export takes ----

// The kinds each array argument of an export takes, in the order of its arguments. Every export
// whose C type takes an array header must be listed; the test finds them in the tables.
enum : uint32_t { floats = 1, doubles = 2, complexes = 4, anyKind = 7 };
const std::map<std::string, std::vector<uint32_t>> arrayArgumentKinds = {
    {"floatArray_data", {anyKind}},    {"floatArray_size", {anyKind}},    {"floatArray_delete", {anyKind}},
    {"doubleArray_data", {anyKind}},   {"doubleArray_size", {anyKind}},   {"doubleArray_delete", {anyKind}},
    {"complexArray_data", {anyKind}},  {"complexArray_size", {anyKind}},  {"complexArray_delete", {anyKind}},
    {"fft_Fwd", {complexes, complexes}}, {"fft_Rev", {complexes, complexes}}, {"fft_FwdR", {floats, complexes}},
    {"JTModDemod_queueMsg", {floats}},
};

// One export that takes array headers: where they go in its C call, and a call with the given
// pointers there, an object of the export's class in an object argument and -1 in every number
// (a message the JT mode took with -1 as its start would be refused in the mode's own log line).
// A refused call gives 0 (a null data pointer, a size of 0, or nothing).
struct arrayRow {
  std::string exportName;
  std::vector<int> positions;
  bool takesObject = false;
  std::function<std::uintptr_t(const std::vector<void*>& arrays, void* object)> call;
};

template <class F>
struct arrayCall;
template <class R, class... A>
struct arrayCall<R(A...)> {
  static arrayRow row(std::string name) {
    arrayRow r{name, {}, false, {}};
    int position = 1;
    ((std::is_same_v<A, vc::arrayHandle*> ? r.positions.push_back(position++) : void(++position)), ...);
    r.takesObject = (std::is_same_v<A, void*> || ...);
    r.call = [name](const std::vector<void*>& arrays, void* object) -> std::uintptr_t {
      std::size_t next = 0;
      const auto arg = [&]<class T>(std::type_identity<T>) -> T {
        if constexpr (std::is_same_v<T, vc::arrayHandle*>)
          return static_cast<vc::arrayHandle*>(arrays.at(next++));
        else if constexpr (std::is_same_v<T, void*>)
          return object;
        else
          return T(-1);
      };
      (void)arg;  // an export of no arguments leaves it unused
      // Braces take the arguments left to right, so the pointers go in their order.
      const std::tuple<A...> args{arg(std::type_identity<A>{})...};
      const auto fn = sym<R(A...)>(name);
      if constexpr (std::is_void_v<R>) {
        std::apply(fn, args);
        return 0;
      } else if constexpr (std::is_pointer_v<R>) {
        return reinterpret_cast<std::uintptr_t>(std::apply(fn, args));
      } else {
        return static_cast<std::uintptr_t>(std::apply(fn, args));
      }
    };
    return r;
  }
};

template <class F>
void addArrayRow(std::vector<arrayRow>& rows, const char* name) {
  auto r = arrayCall<F>::row(name);
  if (!r.positions.empty()) rows.push_back(std::move(r));
}

#define SOAK_ARRAY_ROW(kind, ...) SOAK_ARRAY_##kind(__VA_ARGS__)
#define SOAK_ARRAY_CREATE(...)
#define SOAK_ARRAY_RELEASE(...)
#define SOAK_ARRAY_BIND(...)
#define SOAK_ARRAY_SET(...)
#define SOAK_ARRAY_PROP(...)
#define SOAK_ARRAY_EVENT(...)
#define SOAK_ARRAY_COLL(...)
#define SOAK_ARRAY_METHOD(Cls, Type, m, ...) \
  addArrayRow<VC_CTYPE_METHOD(Cls, Type, m __VA_OPT__(, ) __VA_ARGS__)>(rows, #Cls "_" #m);
#define SOAK_ARRAY_CUSTOM(name) addArrayRow<decltype(name)>(rows, #name);
#define SOAK_ARRAY_TABLE(stem) VC_TABLE_##stem(SOAK_ARRAY_ROW)

std::vector<arrayRow> arrayRows() {
  std::vector<arrayRow> rows;
  VC_FOR_EACH_TABLE(SOAK_ARRAY_TABLE)
  return rows;
}

// What the log gained since the last look.
class logWatch {
 public:
  explicit logWatch(std::string path) : path_(std::move(path)) { fresh(); }
  std::string fresh() {
    std::ifstream f(path_, std::ios::binary);
    f.seekg(static_cast<std::streamoff>(seen_));
    std::string text{std::istreambuf_iterator<char>(f), std::istreambuf_iterator<char>()};
    seen_ += text.size();
    return text;
  }

 private:
  std::string path_;
  std::size_t seen_ = 0;
};

// A header made through the exports, its elements set to a pattern of its own that a refused
// call must leave as it was.
struct patternedArray {
  void* header = nullptr;
  std::vector<uint32_t> words;
};

patternedArray makeArray(uint32_t kind, int32_t count, uint32_t seed) {
  const char* create = kind == floats ? "floatArray_create" : kind == doubles ? "doubleArray_create" : "complexArray_create";
  patternedArray a{sym<void*(int32_t)>(create)(count), {}};
  a.words.resize(static_cast<std::size_t>(count) * (kind == floats ? 1 : 2));
  for (std::size_t i = 0; i < a.words.size(); ++i) a.words[i] = seed * 0x9E3779B9u + static_cast<uint32_t>(i);
  std::memcpy(sym<void*(void*)>("floatArray_data")(a.header), a.words.data(), a.words.size() * 4);
  return a;
}

bool unchanged(const patternedArray& a) {
  const auto* data = sym<void*(void*)>("floatArray_data")(a.header);
  return data && std::memcmp(data, a.words.data(), a.words.size() * 4) == 0;
}

TEST(carelessArrays, everyArrayArgumentRefusesWhatIsNoLiveHeaderOfItsKind) {
  lib();
  logWatch log(vc::test::tempLogPath("careless"));
  const auto rows = arrayRows();
  std::set<std::string> found;
  for (const auto& r : rows) found.insert(r.exportName);
  // The list above is every export that takes an array header, with a kind for each.
  std::set<std::string> listed;
  for (const auto& [name, kinds] : arrayArgumentKinds) listed.insert(name);
  ASSERT_EQ(found, listed);

  const auto releaseObject = sym<void(void*)>("asyncObject_release");
  const auto bindDeleted = sym<void(void*, void (*)(int32_t))>("asyncObject_bindDeleted");
  void* object = sym<void*()>("asyncObject_create")();
  void* releasedObject = sym<void*()>("agc_create")();
  releaseObject(releasedObject);

  // A live header of each kind, which the other kinds' arguments refuse, and the headers the
  // calls take where they are given no bad pointer.
  const std::map<uint32_t, patternedArray> good = {
      {floats, makeArray(floats, 128, 1)}, {doubles, makeArray(doubles, 64, 2)}, {complexes, makeArray(complexes, 64, 3)}};
  const std::map<uint32_t, patternedArray> other = {
      {floats, makeArray(floats, 64, 4)}, {doubles, makeArray(doubles, 64, 5)}, {complexes, makeArray(complexes, 64, 6)}};
  auto* const sample = static_cast<unsigned char*>(good.at(complexes).header);
  // A copy of a live header's words at an address of the front end's own, on the stack and on
  // the heap: taken for a header, it would be written through into that header's samples.
  unsigned char onStack[64];
  std::memcpy(onStack, sample, 32);
  std::vector<unsigned char> onHeap(sample, sample + 32);

  for (const auto& r : rows) {
    SCOPED_TRACE(r.exportName);
    const auto& kinds = arrayArgumentKinds.at(r.exportName);
    ASSERT_EQ(kinds.size(), r.positions.size());
    void* own = nullptr;
    if (r.takesObject) own = sym<void*()>(r.exportName.substr(0, r.exportName.find('_')) + "_create")();
    const std::string taskPrefix = r.exportName.substr(0, r.exportName.find('_')) + "." + r.exportName.substr(r.exportName.find('_') + 1);

    for (std::size_t slot = 0; slot < kinds.size(); ++slot) {
      const int position = r.positions[slot];
      SCOPED_TRACE(position);
      void* deleted = makeArray(kinds[slot] == anyKind ? floats : kinds[slot], 8, 7).header;
      sym<void(void*)>("floatArray_delete")(deleted);
      std::vector<std::pair<const char*, void*>> bad = {
          {"an object handle", object},
          {"a released object handle", releasedObject},
          {"a deleted header", deleted},
          {"a pointer into a header", sample + 8},
          {"a pointer one byte into a header", sample + 1},
          {"a header's copy on the stack", onStack},
          {"a header's copy on the heap", onHeap.data()},
      };
      if (own) bad.push_back({"the export's own object", own});
      for (const auto& [kind, a] : other)
        if ((kinds[slot] & kind) == 0) bad.push_back({"a header of another kind", a.header});
      bad.push_back({"null", nullptr});

      for (const auto& [what, pointer] : bad) {
        SCOPED_TRACE(what);
        std::vector<void*> arrays;
        for (std::size_t k = 0; k < kinds.size(); ++k)
          arrays.push_back(k == slot ? pointer : good.at(kinds[k] == anyKind ? floats : kinds[k]).header);
        EXPECT_EQ(r.call(arrays, own), 0u);
        if (own) {
          ASSERT_TRUE(lib().echoBarrier(own));
        }
        const std::string text = log.fresh();
        // One line for the refused argument, naming the export and the argument; for null none,
        // or one that says it is null.
        const std::string line = r.exportName + ": argument " + std::to_string(position) + " is ";
        const auto lines = vc::test::countOf(text, r.exportName);
        EXPECT_EQ(lines, vc::test::countOf(text, line + (pointer ? "deleted or not " : "null"))) << text;
        EXPECT_LE(lines, 1u) << text;
        if (pointer) {
          EXPECT_EQ(lines, 1u) << text;
        }
        // Nothing reached the object's executor.
        if (own) {
          EXPECT_EQ(vc::test::countOf(text, taskPrefix), 0u) << text;
        }
        for (const auto& [kind, a] : good) EXPECT_TRUE(unchanged(a)) << kind;
        for (const auto& [kind, a] : other) EXPECT_TRUE(unchanged(a)) << kind;
      }
    }
    if (own) {
      // The observation is sound: a message with a live float header does reach the mode.
      r.call({good.at(floats).header}, own);
      ASSERT_TRUE(lib().echoBarrier(own));
      EXPECT_GE(vc::test::countOf(log.fresh(), taskPrefix), 1u);
      sym<void(void*)>("asyncObject_release")(own);
    }
  }

  // Every header is still live, and the objects still run and end when released.
  for (const auto* arrays : {&good, &other})
    for (const auto& [kind, a] : *arrays) {
      EXPECT_EQ(sym<int32_t(void*)>("complexArray_size")(a.header) * (kind == floats ? 1 : 2),
                static_cast<int32_t>(a.words.size()));
      sym<void(void*)>("doubleArray_delete")(a.header);
    }
  ASSERT_TRUE(lib().echoBarrier(object));
  deletions = 0;
  bindDeleted(object, &onDeleted);
  releaseObject(object);
  EXPECT_TRUE(lib().pumpUntil([] { return deletions.load() == 1; }));
}

// Headers are made and deleted on many threads at once (render updates on the front end's, the
// proxy mode's on pool workers, the create exports on any): each thread's headers stay its own
// while the others' come and go, and more live at once than the first cells the library sets
// aside, so new ones are added while other threads look headers up.
TEST(carelessArrays, headersMadeAndDeletedOnManyThreadsAtOnceStayTheirOwn) {
  lib();
  constexpr int threads = 4;
  constexpr int held = 3000;
  constexpr int rounds = 3;
  const auto create = sym<void*(int32_t)>("complexArray_create");
  const auto data = sym<void*(void*)>("floatArray_data");
  const auto size = sym<int32_t(void*)>("doubleArray_size");
  const auto remove = sym<void(void*)>("complexArray_delete");
  std::atomic<int> wrong{0};
  std::vector<std::thread> workers;
  for (int w = 0; w < threads; ++w)
    workers.emplace_back([&, w] {
      for (int round = 0; round < rounds; ++round) {
        std::vector<void*> mine;
        for (int i = 0; i < held; ++i) {
          void* h = create(1 + (w + i) % 7);
          *static_cast<int32_t*>(data(h)) = w * held + i;
          mine.push_back(h);
        }
        for (int i = 0; i < held; ++i) {
          void* h = mine[static_cast<std::size_t>(i)];
          if (size(h) != 1 + (w + i) % 7 || *static_cast<int32_t*>(data(h)) != w * held + i) ++wrong;
          remove(h);
        }
      }
    });
  for (auto& t : workers) t.join();
  EXPECT_EQ(wrong.load(), 0);
}

// ---- Radios started before they are set up, stopped before they start, released running ----

struct radioSetUp {
  const char* cls;
  std::vector<std::pair<const char*, const char*>> texts;  // set export, text
};

// The radios a test can start without hardware: a bare Radio, the SDRplay radio on the stand-in
// API library, the SoapySDR radio that no probe has reached, the WebSocket radio towards a closed
// port and the ExtIO bridge towards a host program that does not exist. A started HPSDR radio
// lives until the process ends, so it is soaked only as an object.
const std::vector<radioSetUp> startable = {
    {"Radio", {}},
    {"SDRPlayRadio", {{"SDRPlayRadio_setSerialNo", "SN1"}, {"SDRPlayRadio_setModel", "RSP1A"}}},
    {"SoapyRadio", {{"SoapyRadio_setdriver", "careless-no-such-driver"}, {"SoapyRadio_setlabel", "x"}}},
    {"WsProxyRadio", {{"WsProxyRadio_setURI", "ws://127.0.0.1:1/iq"}}},
    {"RTLTCPRadio", {{"RTLTCPRadio_setDriverExe", "/nonexistent/VestaExtIOsource"}, {"RTLTCPRadio_setDriverKey", "carelessKey"}}},
};

class carelessRadio : public ::testing::TestWithParam<radioSetUp> {};

TEST_P(carelessRadio, startsBeforeSetUpStopsBeforeStartAndEndsWhenReleasedRunning) {
  const auto& p = GetParam();
  const auto start = sym<void(void*)>("Radio_start");
  const auto stop = sym<void(void*)>("Radio_stop");
  const auto addVtrx = sym<void(void*, int64_t, int32_t, int32_t)>("Radio_addVtrx");
  const auto removeVtrx = sym<void(void*, void*)>("Radio_removeVtrx");
  const auto setRate = sym<void(void*, int32_t)>("Radio_setSampleRate");
  const auto setRatio = sym<void(void*, double)>("Radio_setValidBandwidthRatio");

  void* radio = sym<void*()>(std::string(p.cls) + "_create")();
  ASSERT_NE(radio, nullptr);
  sym<void(void*, void (*)(void*, int64_t, int32_t, int32_t))>("Radio_bindvtrxAdded")(radio, &takeChannel);
  stop(radio);
  start(radio);
  for (auto [frequency, receiver] : std::vector<std::pair<int64_t, int32_t>>{
           {-1, 7}, {-1, -1}, {-1, std::numeric_limits<int32_t>::max()}, {std::numeric_limits<int64_t>::max(), 0},
           {std::numeric_limits<int64_t>::min(), -1}, {0, 0}, {-1, 0}})
    addVtrx(radio, frequency, receiver, 1);
  removeVtrx(radio, nullptr);
  removeVtrx(radio, radio);
  for (int32_t rate : {-1, 0, std::numeric_limits<int32_t>::max(), 768000}) setRate(radio, rate);
  for (double ratio : {std::nan(""), -1.0, 0.0, std::numeric_limits<double>::infinity(), 0.8}) setRatio(radio, ratio);
  ASSERT_TRUE(lib().echoBarrier(radio));

  for (auto [exportName, text] : p.texts) sym<void(void*, const char*)>(exportName)(radio, text);
  start(radio);
  start(radio);
  stop(radio);
  stop(radio);
  start(radio);
  addVtrx(radio, 7000000, 0, 2);
  ASSERT_TRUE(lib().echoBarrier(radio));

  deletions = 0;
  sym<void(void*, void (*)(int32_t))>("asyncObject_bindDeleted")(radio, &onDeleted);
  sym<void(void*)>(std::string(p.cls) + "_release")(radio);
  EXPECT_TRUE(lib().pumpUntil([] { return deletions.load() == 1; }));
}

INSTANTIATE_TEST_SUITE_P(, carelessRadio, ::testing::ValuesIn(startable),
                         [](const auto& info) { return std::string(info.param.cls); });

// ---- Several threads at once while the front end's thread drains the updates ----

// Each thread is the only one that queues to the radios it makes (an executor's set ring has one
// producer); objects on the shared executor are left to the front end's own thread.
// The front end's thread retunes, misfilters and removes each channel it is handed while another
// thread may be releasing its radio.
void takeAndRemoveChannel(void* h, int64_t, int32_t, int32_t) {
  ++callbacksRun;
  sym<void(void*, int64_t)>("vtrx_setvfo")(h, std::numeric_limits<int64_t>::max());
  sym<void(void*, int32_t, int32_t)>("vtrx_setRxFilter")(h, 3000, -3000);
  sym<void(void*)>("vtrx_start")(h);
  sym<void(void*)>("vtrx_remove")(h);
  releaseAny(h);
}

TEST(carelessSoak, threadsCreateBindSetStartStopAndReleaseWhileUpdatesDrain) {
  constexpr int threads = 3;
  constexpr int rounds = 40;
  const char* const classes[] = {"Radio", "SDRPlayRadio", "SoapyRadio", "WsProxyRadio"};
  const auto bindDeleted = sym<void(void*, void (*)(int32_t))>("asyncObject_bindDeleted");
  const auto bindAdded = sym<void(void*, void (*)(void*, int64_t, int32_t, int32_t))>("Radio_bindvtrxAdded");
  const auto bindRate = sym<void(void*, void (*)(int32_t))>("Radio_bindSampleRate");
  const auto setRate = sym<void(void*, int32_t)>("Radio_setSampleRate");
  const auto setRatio = sym<void(void*, double)>("Radio_setValidBandwidthRatio");
  const auto addVtrx = sym<void(void*, int64_t, int32_t, int32_t)>("Radio_addVtrx");
  const auto start = sym<void(void*)>("Radio_start");
  const auto stop = sym<void(void*)>("Radio_stop");
  const auto ping = sym<void(void*, int32_t)>("asyncObject_Ping");
  const auto bindEcho = sym<void(void*, void (*)(int32_t))>("asyncObject_bindEcho");

  deletions = 0;
  callbacksRun = 0;
  std::atomic<int> finished{0};
  std::vector<std::thread> workers;
  for (int w = 0; w < threads; ++w)
    workers.emplace_back([&, w] {
      for (int i = 0; i < rounds; ++i) {
        const std::string cls = classes[(w + i) % 4];
        void* radio = sym<void*()>(cls + "_create")();
        bindDeleted(radio, &onDeleted);
        bindAdded(radio, &takeAndRemoveChannel);
        bindRate(radio, &ignore<void (*)(int32_t)>::call);
        bindEcho(radio, &ignore<void (*)(int32_t)>::call);
        setRate(radio, i % 2 ? 768000 : -1);
        setRatio(radio, i % 3 ? 0.8 : std::nan(""));
        addVtrx(radio, 7000000 + i, 0, w);
        start(radio);
        ping(radio, i);
        stop(radio);
        if (i % 2) bindAdded(radio, nullptr);
        sym<void(void*)>(cls + "_release")(radio);
      }
      ++finished;
    });
  const bool ended = lib().pumpUntil(
      [&] { return finished.load() == threads && deletions.load() == threads * rounds; }, std::chrono::seconds(120));
  for (auto& t : workers) t.join();
  EXPECT_TRUE(ended) << deletions.load() << " of " << threads * rounds << " radios ended";
  // The front end's thread did get channels to retune and remove while the radios went.
  EXPECT_GT(callbacksRun.load(), 0);
}

}  // namespace
