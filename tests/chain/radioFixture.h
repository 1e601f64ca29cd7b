// The start-up the radio and channel tests share: the library started once per test program
// with its log under the program's unit name, a sound-device layer of the test's own (kept past
// the test), a test radio, channels added on its executor, the waits for both executors, and the
// handles the front end would hold, released after each test.
#pragma once

#include <cstdint>
#include <future>
#include <memory>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "chain/vtrx.h"
#include "files.h"
#include "keptAudio.h"
#include "runtime/apiHandle.h"
#include "runtime/startup.h"
#include "testRadio.h"

extern "C" {
void Radio_release(void*);
void vtrx_release(void*);
}

namespace vc::test {

// The log path of the test program; the first call starts the library with it.
inline const std::string& startLibraryOnce(const char* unit) {
  static const std::string path = [unit] {
    auto p = tempLogPathForUnit(unit);
    initLibrary(p.c_str(), 1);
    return p;
  }();
  return path;
}

class radioFixture : public ::testing::Test {
  keptAudio& audio_ = keptAudio::make();

 protected:
  explicit radioFixture(const char* unit) : unit_(unit) {}

  // Sound devices the test put into backend are in the catalogue from here on.
  void SetUp() override {
    startLibraryOnce(unit_);
    provider.enumerate();
  }
  void TearDown() override {
    for (void* h : handles) vtrx_release(h);
    if (radioHandle) Radio_release(radioHandle);
  }

  std::shared_ptr<testRadio> makeRadio(int32_t rate, std::vector<int64_t> records) {
    radio = std::make_shared<testRadio>(globalSyncTask(), &provider, rate, records);
    radioHandle = newHandle(radio);
    return radio;
  }
  // Adds a channel on the radio's executor and lets the retune it queued there run.
  std::shared_ptr<vtrx> addChannel(int64_t frequency, int32_t receiverIndex = 0, int32_t owner = 0) {
    std::shared_ptr<vtrx> channel;
    radio->onExecutor([&] { channel = radio->addVtrx(frequency, receiverIndex, owner); });
    radio->onExecutor([] {});
    if (channel) handles.push_back(newHandle(channel));
    return channel;
  }
  void* handleOf(const std::shared_ptr<vtrx>& channel) {
    for (void* h : handles)
      if (handleAs<vtrx>(h) == channel) return h;
    return nullptr;
  }
  // Waits until the channel's executor and then the radio's have run what was queued before.
  void settle(const std::shared_ptr<vtrx>& channel) {
    std::promise<void> done;
    channel->queueSeqItem("test.settle", [&done] { done.set_value(); });
    done.get_future().wait();
    radio->onExecutor([] {});
  }
  template <class F>
  auto onChannel(const std::shared_ptr<vtrx>& channel, F f) {
    std::promise<decltype(f())> result;
    channel->queueSeqItem("test.onChannel", [&] { result.set_value(f()); });
    return result.get_future().get();
  }

  fakeAudioBackend& backend = audio_.backend;
  AudioProvider& provider = audio_.provider;
  std::shared_ptr<testRadio> radio;
  void* radioHandle = nullptr;
  std::vector<void*> handles;

 private:
  const char* unit_;
};

}  // namespace vc::test
