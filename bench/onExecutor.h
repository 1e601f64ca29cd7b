// Runs f on the object's executor and returns once it has run, so a benchmark can set up or read
// state that belongs to that executor.
#pragma once

#include <future>

#include "runtime/asyncObject.h"

template <class F>
void onExecutor(vc::asyncObject& obj, F f) {
  std::promise<void> done;
  obj.queueSeqItem("bench.onExecutor", [&] {
    f();
    done.set_value();
  });
  done.get_future().wait();
}
