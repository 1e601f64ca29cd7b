// Run mode: hosts one driver for the library's ExtIO bridge radio. The main thread owns the
// driver's start, stop and close; the command thread talks to the library over the two queues;
// the driver's own threads deliver samples to the callback, which fills the shared ring. Every
// line of this mode goes to standard error.
#include <algorithm>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <deque>
#include <exception>
#include <memory>
#include <mutex>
#include <string>
#include <thread>

#include "extioDriver.h"
#include "radios/extio/extioBridge.h"

namespace vc::extio_host {

namespace {

using namespace std::chrono_literals;
namespace bridge = vc::extio;

// The command thread's requests to the main thread, numbered as the thread messages they stand for.
enum threadMessage : int {
  msgStart = 0x8000,
  msgToggleGui = 0x8001,
  msgStop = 0x8002,
  msgClose = 0x8003,
};

// The main thread's message queue; it exists before the command thread can post to it.
class mainThreadQueue {
 public:
  void post(int message) {
    {
      std::lock_guard<std::mutex> l(lock_);
      messages_.push_back(message);
    }
    ready_.notify_one();
  }
  int get() {
    std::unique_lock<std::mutex> l(lock_);
    ready_.wait(l, [&] { return !messages_.empty(); });
    const int m = messages_.front();
    messages_.pop_front();
    return m;
  }

 private:
  std::mutex lock_;
  std::condition_variable ready_;
  std::deque<int> messages_;
};

// A driver that answers every index would keep the settings report going for ever.
constexpr int32_t mostSettings = 1024;

struct hostState {
  std::string key;
  std::unique_ptr<bridge::sharedBlockMapping> mapping;
  bridge::driverSharedBlock* block = nullptr;
  extIoTable driver;
  int32_t sampleType = 0;
  mainThreadQueue mainQueue;
  std::atomic<bool> driverOpened{false};
  std::atomic<bool> hostRunning{true};
  int64_t lastLo = 0;        // command thread only
  int32_t ringSlot = 0;      // callback only
  bool firstCallback = true;  // callback only
};

// The sample callback carries no context.
hostState* host = nullptr;

[[noreturn]] void endProcess() {
  std::fflush(stdout);
  std::fflush(stderr);
  std::_Exit(0);
}

// A driver that hangs in a call (StopHW, CloseHW, a settings call) would otherwise keep the
// process alive for ever, one more process at every stop of the radio. Once the library is done
// with the host (the stop command, or its silence), the process ends within this time whatever
// the driver does.
constexpr auto endingGrace = 3s;

void armEndingWatchdog() {
  static std::once_flag armed;
  std::call_once(armed, [] {
    std::thread([] {
      std::this_thread::sleep_for(endingGrace);
      std::fputs("watchdog exit\r\n", stderr);
      std::_Exit(0);
    }).detach();
  });
}

// Runs body; what it throws is written to standard error as "<what> <its text>" or "<what> ??",
// and goes no further. A driver is foreign code: any of its calls may throw.
template <class F>
void runReported(const char* what, F&& body) noexcept {
  try {
    body();
  } catch (const std::exception& e) {
    std::fprintf(stderr, "%s %s\r\n", what, e.what());
  } catch (...) {
    std::fprintf(stderr, "%s ??\r\n", what);
  }
}

int low32(int64_t v) { return static_cast<int>(static_cast<uint32_t>(static_cast<uint64_t>(v))); }

// Waits for a semaphore in 200 ms steps while the library wants samples.
bool waitWhileRunning(int32_t& sem) {
  for (;;) {
    if (bridge::semWait(sem, std::chrono::steady_clock::now() + 200ms)) return true;
    if (vc::loadShared(host->block->running) == 0) return false;
  }
}

int extIoCallback(int count, int status, float /*iqOffset*/, void* samples) {
  auto& b = *host->block;
  if (vc::loadShared(b.running) == 0) return 0;
  if (count > 0) {
    if (host->firstCallback) {
      host->firstCallback = false;
      std::fprintf(stderr, "%d callback\r\n", count);
    }
    if (!waitWhileRunning(b.freeSem)) return 0;
    if (!waitWhileRunning(b.lockSem)) {
      // Giving the free slot back keeps the ring at ten slots; ten such give-ups would empty it.
      bridge::semPost(b.freeSem);
      return 0;
    }
    const int32_t n = std::min(count, bridge::maxBlockPairs);
    const std::size_t bytes = bridge::pairBytes(host->sampleType);
    if (bytes && samples) std::memcpy(b.ring[host->ringSlot], samples, static_cast<std::size_t>(n) * bytes);
    host->ringSlot = (host->ringSlot + 1) % bridge::ringSlots;
    // Drivers start delivering from their own thread before StartHW has returned its count, so
    // the first slots would otherwise be read with the count of the previous start (0 at first).
    if (vc::loadShared(b.blockSize) != count) vc::storeShared(b.blockSize, static_cast<int32_t>(count));
    bridge::semPost(b.lockSem);
    bridge::semPost(b.filledSem);
  } else if (status == 100 && host->driver.GetHWSR) {
    vc::storeShared(b.sampleRate, static_cast<int32_t>(host->driver.GetHWSR()));
  }
  return 0;
}

// ---- Main thread ----

void startDriver() {
  std::fputs("StartHW \r\n", stderr);
  auto& d = host->driver;
  auto& b = *host->block;
  runReported("exe startHW", [&] {
    if (!host->driverOpened) {
      if (!d.OpenHW()) {
        std::fputs("EXTIO OpenHW failed\r\n", stderr);
        endProcess();
      }
      if (d.GetHWSR) vc::storeShared(b.sampleRate, static_cast<int32_t>(d.GetHWSR()));
      host->driverOpened = true;
    }
    const int64_t lo = vc::loadShared(b.loFrequency);
    // Running before the start call: a driver's first blocks may arrive before StartHW returns,
    // and after a pause the callback would drop them.
    vc::storeShared<uint8_t>(b.running, 1);
    const int samplesPerCallback = d.StartHW64 ? d.StartHW64(lo) : d.StartHW(low32(lo));
    vc::storeShared(b.blockSize, static_cast<int32_t>(samplesPerCallback));
    std::fprintf(stderr, "%d StartedHW \r\n", samplesPerCallback);
  });
}

void toggleGui() {
  std::fputs("gui \r\n", stderr);
  auto& d = host->driver;
  if (d.SwitchGUI)
    d.SwitchGUI();
  else if (d.ShowGUI)
    d.ShowGUI();
}

void stopDriver() {
  std::fputs("StopHW \r\n", stderr);
  runReported("exe stopHW", [] {
    vc::storeShared<uint8_t>(host->block->running, 0);
    if (host->driver.StopHW) host->driver.StopHW();
  });
}

void closeDriver() {
  std::fputs("closeHW \r\n", stderr);
  auto& d = host->driver;
  runReported("exe driver exit", [&] {
    vc::storeShared<uint8_t>(host->block->running, 0);
    if (d.HideGUI) d.HideGUI();
    if (d.StopHW) d.StopHW();
    if (d.CloseHW) d.CloseHW();
  });
}

void messageLoop() {
  for (;;) {
    switch (host->mainQueue.get()) {
      case msgStart: startDriver(); break;
      case msgToggleGui: toggleGui(); break;
      case msgStop: stopDriver(); break;
      case msgClose: closeDriver(); return;
      default: break;
    }
  }
}

// ---- Command thread ----

void reportSettings(bridge::bridgeQueue& toLibrary) {
  if (auto get = host->driver.ExtIoGetSetting) {
    for (int32_t i = 0; i < mostSettings; ++i) {
      bridge::driverMessage entry{};
      entry.kind = bridge::kindSettingEntry;
      entry.id = i;
      if (get(i, entry.name, entry.text) != 0) break;
      entry.name[sizeof entry.name - 1] = '\0';
      entry.text[sizeof entry.text - 1] = '\0';
      toLibrary.send(entry);
    }
  }
  toLibrary.send(bridge::commandMessage(bridge::cmdMarker));
  std::fputs("cmd exit\r\n", stderr);
}

// True when the library asked for the settings report, which ends the thread.
bool handle(const bridge::driverMessage& m, bridge::bridgeQueue& toLibrary) {
  if (m.kind == bridge::kindCommand) {
    switch (m.id) {
      case bridge::cmdStart: host->mainQueue.post(msgStart); break;
      case bridge::cmdToggleGui: host->mainQueue.post(msgToggleGui); break;
      case bridge::cmdPause: host->mainQueue.post(msgStop); break;
      case bridge::cmdStop:
        armEndingWatchdog();
        reportSettings(toLibrary);
        return true;
      default: break;
    }
  } else if (m.kind == bridge::kindSetSetting && host->driver.ExtIoSetSetting) {
    host->driver.ExtIoSetSetting(m.id, bridge::nameText(m).c_str());
  }
  return false;
}

void retuneIfMoved() {
  if (!host->driverOpened) return;
  const int64_t lo = vc::loadShared(host->block->loFrequency);
  if (lo == host->lastLo) return;
  auto& d = host->driver;
  if (d.SetHWLO64)
    d.SetHWLO64(lo);
  else if (d.SetHWLO)
    d.SetHWLO(low32(lo));
  host->lastLo = lo;
}

void talkToLibrary() {
  auto toLibrary = bridge::bridgeQueue::open(bridge::queueToLibraryName(host->key));
  auto fromLibrary = bridge::bridgeQueue::open(bridge::queueToHostName(host->key));
  toLibrary->send(bridge::settingEntry(bridge::cmdToggleGui, "Toggle GUI", "Toggle GUI"));
  toLibrary->send(bridge::settingEntry(bridge::cmdPause, "Toggle pause", "Toggle pause"));
  toLibrary->send(bridge::commandMessage(bridge::cmdMarker));
  std::fputs("EXTIO running\r\n", stderr);
  bool done = false;
  while (host->hostRunning && !done) {
    auto m = fromLibrary->receive(5s);
    if (!m) {
      std::fputs("timeout exit\r\n", stderr);
      return;
    }
    done = handle(*m, *toLibrary);
    retuneIfMoved();
  }
}

void driverThread() {
  runReported("exe driver thread", talkToLibrary);
  armEndingWatchdog();
  host->mainQueue.post(msgClose);
  std::fputs("thread exit\r\n", stderr);
  host->hostRunning = false;
}

// A driver the host cannot drive at all is refused before it is initialised.
const char* missingEntry(const extIoTable& d) {
  if (!d.InitHW) return "InitHW";
  if (!d.OpenHW) return "OpenHW";
  if (!d.SetCallback) return "SetCallback";
  if (!d.StartHW && !d.StartHW64) return "StartHW";
  return nullptr;
}

}  // namespace

int runDriver(const std::string& extIoFolder, const std::string& key) {
  if (!bridge::validDriverKey(key)) {
    std::fputs("EXTIO invalid driver key\r\n", stderr);
    return 1;
  }
  hostState state;
  host = &state;
  state.key = key;
  try {
    state.mapping = bridge::sharedBlockMapping::open(key);
  } catch (const std::exception& e) {
    std::fprintf(stderr, "EXTIO shared block failed %s\r\n", e.what());
    return 1;
  }
  state.block = &state.mapping->block();

  if (!loadExtIo(extIoFolder + "/" + key, state.driver)) {
    std::fputs("EXTIO load dll failed\r\n", stderr);
    endProcess();
  }
  std::fflush(stdout);
  if (const char* missing = missingEntry(state.driver)) {
    std::fprintf(stderr, "EXTIO missing %s\r\n", missing);
    endProcess();
  }
  char name[1024] = {};
  char model[1024] = {};
  int sampleType = 0;
  if (!state.driver.InitHW(name, model, &sampleType)) {
    std::fputs("EXTIO InitHW failed\r\n", stderr);
    endProcess();
  }
  state.sampleType = sampleType;
  vc::storeShared(state.block->sampleType, static_cast<int32_t>(sampleType));
  state.driver.SetCallback(extIoCallback);

  std::thread commands(driverThread);
  messageLoop();
  state.hostRunning = false;
  commands.join();
  unloadExtIo(state.driver);
  std::fputs("normal exit\r\n", stderr);
  state.mapping.reset();
  return 0;
}

}  // namespace vc::extio_host
