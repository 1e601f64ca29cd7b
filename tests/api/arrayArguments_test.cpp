// Array arguments that are no live header of the kind the export takes, passed as a careless
// front end passes them: an object handle where the JT mode's tones go, or as the output of an
// inverse FFT. Each is refused with one log line before anything behind the pointer is read or
// written, and the object it really is goes on working.
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <complex>
#include <cstdint>
#include <string>

#include "files.h"
#include "frontend.h"

namespace {

using cf = std::complex<float>;

const std::string& logPath() {
  static const std::string path = vc::test::tempLogPath("arrayArguments");
  return path;
}

const vc::test::Library& lib() {
  static const auto* l = [] {
    auto* created = new vc::test::Library;
    created->init(logPath(), 1);
    return created;
  }();
  return *l;
}

template <class Fn>
Fn* sym(const char* name) {
  return lib().sym<Fn>(name);
}

// How many lines of the log hold `text`.
std::size_t logged(const std::string& text) { return vc::test::countOf(vc::test::readFile(logPath()), text); }

std::atomic<int> deletions{0};
void onDeleted(int32_t) { ++deletions; }

// The object runs what is queued for it and ends once its handle is released: its handle and
// the object were left as they were.
void expectIntactAndRelease(void* h) {
  ASSERT_TRUE(lib().echoBarrier(h));
  deletions = 0;
  sym<void(void*, void (*)(int32_t))>("asyncObject_bindDeleted")(h, &onDeleted);
  sym<void(void*)>("asyncObject_release")(h);
  EXPECT_TRUE(lib().pumpUntil([] { return deletions.load() == 1; }));
}

TEST(arrayArguments, theJtModeRefusesAnObjectHandleForItsTonesAndQueuesNothing) {
  const auto queueMsg = sym<void(void*, void*, int32_t, int32_t)>("JTModDemod_queueMsg");
  void* jt = sym<void*()>("JTModDemod_create")();
  void* object = sym<void*()>("asyncObject_create")();
  const std::string refusal = "JTModDemod_queueMsg: argument 2 is deleted or not a float array";
  const auto refusalsBefore = logged(refusal);
  const auto tasksBefore = logged("JTModDemod.queueMsg");

  queueMsg(jt, object, 0, 0);
  // The pool has run whatever the call queued for the mode.
  ASSERT_TRUE(lib().echoBarrier(jt));
  EXPECT_EQ(logged(refusal), refusalsBefore + 1);
  EXPECT_EQ(logged("JTModDemod.queueMsg"), tasksBefore);

  // The same call with a float header does reach the mode, which refuses a start of -1 itself:
  // the count above would have seen a message that got through.
  void* tones = sym<void*(int32_t)>("floatArray_create")(4);
  std::fill_n(static_cast<float*>(sym<void*(void*)>("floatArray_data")(tones)), 4, 1.0f);
  queueMsg(jt, tones, 0, -1);
  sym<void(void*)>("floatArray_delete")(tones);
  ASSERT_TRUE(lib().echoBarrier(jt));
  EXPECT_EQ(logged(refusal), refusalsBefore + 1);
  EXPECT_GT(logged("JTModDemod.queueMsg"), tasksBefore);

  expectIntactAndRelease(object);
  expectIntactAndRelease(jt);
}

TEST(arrayArguments, anInverseFftIntoAnObjectHandleLeavesTheObjectIntact) {
  const auto create = sym<void*(int32_t)>("complexArray_create");
  const auto data = sym<cf*(void*)>("complexArray_data");
  void* in = create(64);
  std::fill_n(data(in), 64, cf(1, -1));
  void* out = create(64);
  std::fill_n(data(out), 64, cf(5, 5));
  void* object = sym<void*()>("agc_create")();
  const std::string refusal = "fft_Rev: argument 2 is deleted or not a complex array";
  const std::string inputRefusal = "fft_Fwd: argument 1 is deleted or not a complex array";
  const auto before = logged(refusal);
  const auto inputBefore = logged(inputRefusal);

  sym<void(void*, void*)>("fft_Rev")(in, object);
  EXPECT_EQ(logged(refusal), before + 1);
  sym<void(void*, void*)>("fft_Fwd")(object, out);
  EXPECT_EQ(logged(inputRefusal), inputBefore + 1);
  EXPECT_TRUE(std::all_of(data(out), data(out) + 64, [](cf v) { return v == cf(5, 5); }));

  expectIntactAndRelease(object);
  sym<void(void*)>("complexArray_delete")(in);
  sym<void(void*)>("complexArray_delete")(out);
}

}  // namespace
