// Runs f on the object's executor and returns once it has run, so a benchmark can set up or read
// state that belongs to that executor.
#pragma once

#include <future>
#include <memory>

#include "runtime/asyncObject.h"
#include "runtime/clientUpdates.h"

template <class F>
void onExecutor(vc::asyncObject& obj, F f) {
  std::promise<void> done;
  obj.queueSeqItem("bench.onExecutor", [&] {
    f();
    done.set_value();
  });
  done.get_future().wait();
}

// Lets go of an object as a front end does: the last reference is dropped and the updates it left
// queued are taken, since those hold it too. A radio's receive thread ends with it, so a later run
// of a benchmark does not find the last run's thread under the same name.
template <class T>
void letGo(std::shared_ptr<T>& obj) {
  obj.reset();
  vc::clientUpdates::process().run();
}
