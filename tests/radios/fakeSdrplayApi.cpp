// A stand-in for the SDRplay API library that the binding loads exactly as it loads the
// vendor's: by path, and each copy as an instance of its own.
//
// Read at each call, from the control entry point's settings or else the environment:
// VESTA_FAKE_SDRPLAY_DEVICES (devices separated by ',', each serial:hardware
// version, optionally followed by :available dual-tuner modes, which default to 7 for an RSPduo
// and 1 otherwise; more than the caller's maximum are counted but not written),
// VESTA_FAKE_SDRPLAY_FAIL (entry points that fail, such as "Open,GetDevices"),
// VESTA_FAKE_SDRPLAY_VERSION (default 3.07). Every event is appended to the file
// VESTA_FAKE_SDRPLAY_LOG names as "<this file's path> <event>", so a test reads which instance
// did what: load, unload, Open <opens of this instance>, Close, ApiVersion, Lock, Unlock,
// GetDevices and the device calls.
//
// A selected device has parameter records of its own, with channel B's only when both tuners
// were selected in dual-tuner mode. Init starts a stream thread per tuner and an event thread,
// which call the radio back when the test drives them through the control entry point
// (sdrplayFakeControl.h); Uninit stops and joins them, so no callback comes after it returns.
// Every call is also kept in memory with its arguments and, for Update and Init, the records.
#include <dlfcn.h>

#include <algorithm>
#include <atomic>
#include <condition_variable>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <deque>
#include <fstream>
#include <functional>
#include <future>
#include <memory>
#include <mutex>
#include <sstream>
#include <string>
#include <thread>
#include <type_traits>
#include <vector>

#include "radios/sdrplay/sdrplayTypes.h"
#include "sdrplayFakeControl.h"

namespace sp = vc::sdrplay;
using vc::test::fakeSdrplayCall;
using vc::test::fakeSdrplayParams;

namespace {

constexpr sp::errorCode failure = 1;
constexpr sp::errorCode notInitialised = 2;

// Values the test gave through the control entry point, read before the environment: a test
// changes them while the library's threads run, when it must not touch the environment. Plain
// arrays, so that nothing is destroyed at exit before the unload notice reads them and nothing
// is left allocated when the binding unloads this file.
struct setting {
  bool used;
  char name[64];
  char value[4096];
};
std::mutex settingsLock;
setting settings[8];

std::string env(const char* name, const char* fallback = "") {
  {
    std::lock_guard<std::mutex> l(settingsLock);
    for (const auto& s : settings)
      if (s.used && std::strcmp(s.name, name) == 0) return s.value;
  }
  const char* v = std::getenv(name);
  return v ? v : fallback;
}

std::string ownPath() {
  Dl_info info{};
  if (!dladdr(reinterpret_cast<void*>(&ownPath), &info) || !info.dli_fname) return {};
  return info.dli_fname;
}

void record(const std::string& event) {
  const std::string log = env("VESTA_FAKE_SDRPLAY_LOG");
  if (!log.empty()) std::ofstream(log, std::ios::app) << ownPath() << ' ' << event << '\n';
}

bool listed(const std::string& list, const std::string& entry) {
  std::istringstream in(list);
  for (std::string e; std::getline(in, e, ',');)
    if (e == entry) return true;
  return false;
}

// A thread of the stand-in that runs the jobs the test hands it, one at a time. A job still
// waiting when the thread stops is answered false without running.
class apiThread {
 public:
  apiThread() : thread_([this] { run(); }) {}
  apiThread(const apiThread&) = delete;
  apiThread& operator=(const apiThread&) = delete;
  ~apiThread() { stop(); }

  bool runAndWait(std::function<void()> job) {
    std::future<bool> done;
    {
      std::lock_guard<std::mutex> l(m_);
      if (stopping_) return false;
      jobs_.push_back({std::move(job), {}});
      done = jobs_.back().done.get_future();
    }
    cv_.notify_one();
    return done.get();
  }
  void stop() {
    {
      std::lock_guard<std::mutex> l(m_);
      stopping_ = true;
    }
    cv_.notify_one();
    if (thread_.joinable()) thread_.join();
  }

 private:
  struct pending {
    std::function<void()> job;
    std::promise<bool> done;
  };
  void run() {
    std::unique_lock<std::mutex> l(m_);
    for (;;) {
      cv_.wait(l, [this] { return stopping_ || !jobs_.empty(); });
      if (stopping_) break;
      pending p = std::move(jobs_.front());
      jobs_.pop_front();
      l.unlock();
      p.job();
      p.done.set_value(true);
      l.lock();
    }
    for (auto& p : jobs_) p.done.set_value(false);
    jobs_.clear();
  }

  std::mutex m_;
  std::condition_variable cv_;
  std::deque<pending> jobs_;
  bool stopping_ = false;
  std::thread thread_;
};

// What this instance of the library holds.
struct fakeState {
  std::mutex lock;
  std::string scripted;
  std::vector<fakeSdrplayCall> calls;
  bool selected = false;
  sp::deviceWideParams deviceWide{};
  sp::channelParams channelA{};
  sp::channelParams channelB{};
  sp::deviceParams records{};
  sp::callbackRecord callbacks{};
  void* context = nullptr;
  // Stream threads of tuners A and B, and the event thread; set between Init and Uninit.
  std::shared_ptr<apiThread> threads[3];
};

// Destroyed when the library is unloaded: a test unloads copies of it, and a state left behind
// would be lost memory.
fakeState& state() {
  static fakeState s;
  return s;
}

bool fails(const std::string& entry) {
  if (listed(env("VESTA_FAKE_SDRPLAY_FAIL"), entry)) return true;
  std::lock_guard<std::mutex> l(state().lock);
  return listed(state().scripted, entry);
}

fakeSdrplayParams snapshotLocked(const fakeState& s) {
  fakeSdrplayParams p{};
  p.device = s.deviceWide;
  p.a = s.channelA;
  p.hasB = s.records.channelB != nullptr;
  if (p.hasB) p.b = s.channelB;
  return p;
}

void keep(fakeSdrplayCall c, bool withParams) {
  auto& s = state();
  std::lock_guard<std::mutex> l(s.lock);
  if (withParams) c.params = snapshotLocked(s);
  s.calls.push_back(std::move(c));
}

// A tuner's records as a device has them when it is selected.
void defaultChannel(sp::channelParams& c) {
  c = sp::channelParams{};
  c.tuner.bandwidth = 200;
  c.tuner.ifFrequency = 0;
  c.tuner.rfFreq.rfHz = 200000000.0;
  c.control.decimation.factor = 1;
  c.control.agc.mode = 0;
  c.rsp2.antennaSel = 5;
}

sp::errorCode call(const char* entry, bool withParams = false) {
  record(entry);
  keep({entry}, withParams);
  return fails(entry) ? failure : sp::success;
}

std::shared_ptr<apiThread> threadOf(int index) {
  std::lock_guard<std::mutex> l(state().lock);
  return state().threads[index];
}

std::atomic<int> opens{0};

__attribute__((constructor)) void loaded() { record("load"); }
__attribute__((destructor)) void unloaded() { record("unload"); }

}  // namespace

extern "C" {

sp::errorCode sdrplay_api_Open() {
  record("Open " + std::to_string(++opens));
  return fails("Open") ? failure : sp::success;
}
sp::errorCode sdrplay_api_Close() { return call("Close"); }

sp::errorCode sdrplay_api_ApiVersion(float* version) {
  if (call("ApiVersion") != sp::success) return failure;
  *version = std::strtof(env("VESTA_FAKE_SDRPLAY_VERSION", "3.07").c_str(), nullptr);
  return sp::success;
}

sp::errorCode sdrplay_api_LockDeviceApi() { return call("Lock"); }
sp::errorCode sdrplay_api_UnlockDeviceApi() { return call("Unlock"); }

sp::errorCode sdrplay_api_GetDevices(sp::deviceEntry* devices, uint32_t* count, uint32_t max) {
  if (call("GetDevices") != sp::success) return failure;
  std::vector<std::string> listed;
  std::istringstream in(env("VESTA_FAKE_SDRPLAY_DEVICES"));
  for (std::string d; std::getline(in, d, ',');) listed.push_back(d);
  *count = static_cast<uint32_t>(listed.size());
  for (uint32_t i = 0; i < listed.size() && i < max; ++i) {
    std::vector<std::string> fields;
    std::istringstream parts(listed[i]);
    for (std::string f; std::getline(parts, f, ':');) fields.push_back(f);
    fields.resize(std::max<std::size_t>(fields.size(), 2));
    const std::string& serial = fields[0];
    std::memset(&devices[i], 0, sizeof devices[i]);
    std::memcpy(devices[i].serialNumber, serial.data(), std::min(serial.size(), sizeof devices[i].serialNumber));
    devices[i].hardwareVersion = static_cast<uint8_t>(std::atoi(fields[1].c_str()));
    devices[i].tuner = sp::tunerA;
    const bool duo = devices[i].hardwareVersion == sp::hwRspDuo;
    devices[i].dualTunerMode = fields.size() > 2 ? std::atoi(fields[2].c_str()) : duo ? 7 : sp::singleTunerMode;
    devices[i].device = reinterpret_cast<void*>(static_cast<uintptr_t>(0x5d00 + i));
  }
  return sp::success;
}

sp::errorCode sdrplay_api_SelectDevice(sp::deviceEntry* device) {
  record("SelectDevice");
  keep({"SelectDevice", device->tuner, device->dualTunerMode}, false);
  if (fails("SelectDevice")) return failure;
  auto& s = state();
  std::lock_guard<std::mutex> l(s.lock);
  s.selected = true;
  s.deviceWide = sp::deviceWideParams{};
  s.deviceWide.fsFreq.fsHz = 2000000.0;
  defaultChannel(s.channelA);
  defaultChannel(s.channelB);
  const bool both = device->tuner == sp::tunerBoth && device->dualTunerMode == sp::dualTunerMode;
  s.records = {&s.deviceWide, &s.channelA, both ? &s.channelB : nullptr};
  return sp::success;
}
sp::errorCode sdrplay_api_ReleaseDevice(sp::deviceEntry*) { return call("ReleaseDevice"); }

const char* sdrplay_api_GetErrorString(sp::errorCode error) { return error == failure ? "fake error 1" : "fake error"; }

void sdrplay_api_GetLastError() {}
void sdrplay_api_DisableHeartbeat() {}
void sdrplay_api_DebugEnable() {}

sp::errorCode sdrplay_api_GetDeviceParams(void*, sp::deviceParams** params) {
  if (call("GetDeviceParams") != sp::success) return failure;
  auto& s = state();
  std::lock_guard<std::mutex> l(s.lock);
  *params = listed(s.scripted, "GetDeviceParamsNull") ? nullptr : &s.records;
  return sp::success;
}

sp::errorCode sdrplay_api_Init(void*, sp::callbackRecord* callbacks, void* context) {
  if (call("Init", true) != sp::success) return failure;
  auto& s = state();
  std::lock_guard<std::mutex> l(s.lock);
  s.callbacks = *callbacks;
  s.context = context;
  for (auto& t : s.threads) t = std::make_shared<apiThread>();
  return sp::success;
}

sp::errorCode sdrplay_api_Uninit(void*) {
  if (call("Uninit") != sp::success) return failure;
  std::shared_ptr<apiThread> running[3];
  {
    auto& s = state();
    std::lock_guard<std::mutex> l(s.lock);
    for (int t = 0; t < 3; ++t) running[t] = std::move(s.threads[t]);
  }
  if (!running[0]) return notInitialised;
  // Joined outside the lock: a callback on them may be calling Update.
  for (auto& t : running) t->stop();
  return sp::success;
}

sp::errorCode sdrplay_api_Update(void*, int32_t tuner, int32_t reason, int32_t extension) {
  record("Update");
  keep({"Update", tuner, reason, extension}, reason != sp::updateOverloadAcknowledged);
  return fails("Update") ? failure : sp::success;
}

void sdrplay_api_SwapRspDuoActiveTuner() {}
void sdrplay_api_SwapRspDuoDualTunerModeSampleRate() {}
#ifndef FAKE_WITHOUT_SWAP_RSPDUO_MODE
void sdrplay_api_SwapRspDuoMode() {}
#endif
}

namespace {

void controlReset() {
  auto& s = state();
  std::lock_guard<std::mutex> l(s.lock);
  s.calls.clear();
  s.scripted.clear();
}

void controlScript(const char* failures) {
  auto& s = state();
  std::lock_guard<std::mutex> l(s.lock);
  s.scripted = failures ? failures : "";
}

void controlCalls(std::vector<fakeSdrplayCall>* out) {
  auto& s = state();
  std::lock_guard<std::mutex> l(s.lock);
  *out = s.calls;
}

bool controlStream(int32_t tuner, const int16_t* i, const int16_t* q, uint32_t count, int32_t rfChanged) {
  if (tuner != 0 && tuner != 1) return false;
  auto thread = threadOf(tuner);
  if (!thread) return false;
  // The API hands the callback buffers of its own.
  std::vector<int16_t> is(i, i + count), qs(q, q + count);
  return thread->runAndWait([&, tuner] {
    auto& s = state();
    sp::streamParams params{0, 0, rfChanged, 0, count};
    const sp::streamCallback cb = tuner == 0 ? s.callbacks.streamA : s.callbacks.streamB;
    cb(is.data(), qs.data(), &params, count, 0, s.context);
  });
}

bool controlEvent(int32_t event, int32_t tuner, const sp::eventParams* params) {
  auto thread = threadOf(2);
  if (!thread) return false;
  sp::eventParams copy = *params;
  return thread->runAndWait([&] { state().callbacks.event(event, tuner, &copy, state().context); });
}

bool controlParams(fakeSdrplayParams* out) {
  auto& s = state();
  std::lock_guard<std::mutex> l(s.lock);
  if (!s.selected) return false;
  *out = snapshotLocked(s);
  return true;
}

// A name or value too long for its field is cut to fit.
void controlSetting(const char* name, const char* value) {
  std::lock_guard<std::mutex> l(settingsLock);
  setting* slot = nullptr;
  for (auto& s : settings)
    if (s.used && std::strcmp(s.name, name) == 0) slot = &s;
  for (auto& s : settings)
    if (!slot && !s.used) slot = &s;
  if (!slot) return;
  slot->used = value != nullptr;
  std::snprintf(slot->name, sizeof slot->name, "%s", name);
  std::snprintf(slot->value, sizeof slot->value, "%s", value ? value : "");
}

const vc::test::fakeSdrplayControl control{controlReset,  controlScript, controlCalls, controlStream,
                                           controlEvent, controlParams, controlSetting};

}  // namespace

extern "C" __attribute__((visibility("default"))) const vc::test::fakeSdrplayControl* vesta_fake_sdrplay_control() {
  return &control;
}
static_assert(std::is_same_v<decltype(&vesta_fake_sdrplay_control), vc::test::fakeSdrplayControlFn>);

// The stand-in keeps the calling conventions the binding declares.
static_assert(std::is_same_v<decltype(&sdrplay_api_Open), sp::openFn>);
static_assert(std::is_same_v<decltype(&sdrplay_api_ApiVersion), sp::apiVersionFn>);
static_assert(std::is_same_v<decltype(&sdrplay_api_GetDevices), sp::getDevicesFn>);
static_assert(std::is_same_v<decltype(&sdrplay_api_GetErrorString), sp::getErrorStringFn>);
static_assert(std::is_same_v<decltype(&sdrplay_api_GetDeviceParams), sp::getDeviceParamsFn>);
static_assert(std::is_same_v<decltype(&sdrplay_api_Init), sp::initFn>);
static_assert(std::is_same_v<decltype(&sdrplay_api_Update), sp::updateFn>);
