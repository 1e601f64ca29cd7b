// A front end in miniature: loads the built library with dlopen, looks exports up by name and
// pumps getUpdates/getRenderUpdates until what a test waits for has arrived.
#pragma once

#include <dlfcn.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstdint>
#include <functional>
#include <mutex>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

namespace vc::test {

class Library {
 public:
  explicit Library(const char* path = VESTACORE_LIB) {
    handle_ = dlopen(path, RTLD_NOW | RTLD_LOCAL);
    if (!handle_) throw std::runtime_error(std::string("dlopen: ") + dlerror());
  }
  Library(const Library&) = delete;
  Library& operator=(const Library&) = delete;
  // Never dlclose: the library's worker threads live until the process ends.
  ~Library() = default;

  template <class Fn>
  Fn* sym(const char* name) const {
    void* p = dlsym(handle_, name);
    if (!p) throw std::runtime_error(std::string("missing export ") + name);
    return reinterpret_cast<Fn*>(p);
  }

  void init(const std::string& logPath, int mode = 1) const {
    sym<void(const char*, int)>("init")(logPath.c_str(), mode);
  }
  void getUpdates() const { sym<void()>("getUpdates")(); }
  void getRenderUpdates() const { sym<void()>("getRenderUpdates")(); }

  // Pumps both update queues until pred() holds or the time-out passes; true when it held.
  bool pumpUntil(const std::function<bool()>& pred,
                 std::chrono::milliseconds timeout = std::chrono::seconds(20)) const {
    auto gu = sym<void()>("getUpdates");
    auto gr = sym<void()>("getRenderUpdates");
    auto end = std::chrono::steady_clock::now() + timeout;
    for (;;) {
      gu();
      gr();
      if (pred()) return true;
      if (std::chrono::steady_clock::now() > end) return false;
      std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
  }

  // Pumps for a while and lets everything queued so far arrive (used to show that nothing more comes).
  void pumpFor(std::chrono::milliseconds d) const {
    pumpUntil([] { return false; }, d);
  }

  // The ping/echo barrier: true once every set, reset and method queued for the handle's
  // executor before this call has run and every update those tasks queued has been delivered.
  // asyncObject_Ping queues behind them on the executor and its Echo behind their updates, so
  // "nothing came" is proven by the echo, not by a wait. Client and render updates are both
  // pumped. It binds the object's Echo to itself: a test that watches Echo on the same object
  // binds it again afterwards.
  // It does not follow the sequential tasks the engine queues (IQ chunks, a radio's packet and
  // frequency tasks, the "vtrx.start" and "vtrx.stop" a radio's start and stop queue to its
  // channels): a step of an executor runs every queued set first, so the ping may overtake them.
  // Work of that kind is awaited by what it delivers, or by a task queued behind it the same
  // way: a channel's ptt change reaches its radio as such a task, and the radio's ptt comes back.
  bool echoBarrier(void* handle) const {
    static std::atomic<int32_t> awaited{0};
    static std::atomic<bool> arrived{false};
    static std::atomic<int32_t> lastToken{0x40000000};
    const int32_t token = ++lastToken;
    awaited.store(token);
    arrived.store(false);
    sym<void(void*, void (*)(int32_t))>("asyncObject_bindEcho")(handle, [](int32_t v) {
      if (v == awaited.load()) arrived.store(true);
    });
    sym<void(void*, int32_t)>("asyncObject_Ping")(handle, token);
    return pumpUntil([] { return arrived.load(); });
  }

  void* raw() const { return handle_; }

 private:
  void* handle_;
};

// Callbacks of the C interface carry no context, so each test binds small static functions
// that append to a recorder of its own.
template <class T>
class Recorder {
 public:
  void add(T v) {
    std::lock_guard<std::mutex> l(m_);
    items_.push_back(std::move(v));
  }
  std::vector<T> items() const {
    std::lock_guard<std::mutex> l(m_);
    return items_;
  }
  size_t size() const {
    std::lock_guard<std::mutex> l(m_);
    return items_.size();
  }
  void clear() {
    std::lock_guard<std::mutex> l(m_);
    items_.clear();
  }

 private:
  mutable std::mutex m_;
  std::vector<T> items_;
};

// A log file path unique to this test process.
inline std::string tempLogPath(const std::string& tag) {
  return "/tmp/vestacore_test_" + tag + "_" + std::to_string(::getpid()) + ".log";
}

}  // namespace vc::test
