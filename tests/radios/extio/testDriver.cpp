// A test ExtIO driver, built into several driver files that differ by the defines below. After
// StartHW it delivers the test pattern from a thread of its own and it appends one line per call
// it receives to the file named by EXTIO_TEST_LOG. Behaviour set by the environment:
//   EXTIO_TEST_BLOCK   pairs per callback (StartHW's result), default 512
//   EXTIO_TEST_BLOCKS  callbacks per start, default unlimited
//   EXTIO_TEST_RATE    sample rate in Hz, default 2400000
//   EXTIO_TEST_AMPLITUDE  pattern amplitude, default 1000
//   EXTIO_TEST_PACE    pairs per second to deliver at, default as fast as the host takes them
//   EXTIO_TEST_MARK_END  when set, the line "delivered" follows the last of EXTIO_TEST_BLOCKS
//   EXTIO_TEST_HANG    name of one call (StopHW, CloseHW, ExtIoGetSetting) that never returns
// Defines: EXTIO_TEST_TYPE (sample type), EXTIO_TEST_NO_INIT, EXTIO_TEST_INIT_FAILS,
// EXTIO_TEST_NO_SETTINGS, EXTIO_TEST_LEGACY (only the 32-bit entry points).
#include <fcntl.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <thread>
#include <vector>

#include "testPattern.h"

#define EXPORT extern "C" __attribute__((visibility("default")))

namespace {

using callbackFn = int (*)(int, int, float, void*);

long envNumber(const char* name, long fallback) {
  const char* v = std::getenv(name);
  return v && *v ? std::strtol(v, nullptr, 10) : fallback;
}

void logCall(const std::string& line) {
  const char* path = std::getenv("EXTIO_TEST_LOG");
  if (!path) return;
  const int fd = ::open(path, O_WRONLY | O_CREAT | O_APPEND, 0600);
  if (fd < 0) return;
  const std::string text = line + "\n";
  [[maybe_unused]] const auto written = ::write(fd, text.data(), text.size());
  ::close(fd);
}

// A driver stuck in the named call, as drivers stuck on vanished hardware are.
void hangIn(const char* call) {
  const char* hang = std::getenv("EXTIO_TEST_HANG");
  if (!hang || std::strcmp(hang, call) != 0) return;
  for (;;) std::this_thread::sleep_for(std::chrono::hours(1));
}

struct driver {
  callbackFn callback = nullptr;
  std::thread producer;
  std::atomic<bool> stopping{false};
  uint64_t next = 0;  // pattern index of the next pair
  int rate = static_cast<int>(envNumber("EXTIO_TEST_RATE", 2400000));
  std::string settings[3] = {"1", "0", "auto"};
};
driver d;

constexpr int sampleType = EXTIO_TEST_TYPE;

void fillBlock(std::vector<unsigned char>& out, int pairs, int32_t amplitude) {
  using namespace vc::extio_test;
  const std::size_t bytes = sampleType == 3 ? 4 : sampleType == 5 ? 6 : 8;
  out.assign(static_cast<std::size_t>(pairs) * bytes, 0);
  unsigned char* p = out.data();
  for (int k = 0; k < pairs; ++k, ++d.next) {
    const int32_t v[2] = {patternI(d.next, amplitude), patternQ(d.next, amplitude)};
    for (int32_t x : v) {
      if constexpr (sampleType == 3) {
        const int16_t s = static_cast<int16_t>(x);
        std::memcpy(p, &s, 2);
        p += 2;
      } else if constexpr (sampleType == 5) {
        const uint32_t u = static_cast<uint32_t>(x);
        p[0] = u & 0xff;
        p[1] = (u >> 8) & 0xff;
        p[2] = (u >> 16) & 0xff;
        p += 3;
      } else if constexpr (sampleType == 7) {
        const float f = patternFloat(x);
        std::memcpy(p, &f, 4);
        p += 4;
      } else {
        std::memcpy(p, &x, 4);
        p += 4;
      }
    }
  }
}

void produce(int pairs, long blocks, int32_t amplitude, long pace) {
  std::vector<unsigned char> block;
  const auto begin = std::chrono::steady_clock::now();
  for (long n = 0; (blocks < 0 || n < blocks) && !d.stopping; ++n) {
    if (pace > 0)
      std::this_thread::sleep_until(begin + std::chrono::microseconds(n * pairs * 1000000LL / pace));
    fillBlock(block, pairs, amplitude);
    d.callback(pairs, 0, 0.0f, block.data());
  }
  if (blocks >= 0 && !d.stopping && std::getenv("EXTIO_TEST_MARK_END")) logCall("delivered");
}

void stopProducer() {
  d.stopping = true;
  if (d.producer.joinable()) d.producer.join();
  d.stopping = false;
}

int start(long long lo, const char* entry) {
  logCall(std::string(entry) + " " + std::to_string(lo));
  stopProducer();
  const int pairs = static_cast<int>(envNumber("EXTIO_TEST_BLOCK", 512));
  const long blocks = envNumber("EXTIO_TEST_BLOCKS", -1);
  const auto amplitude = static_cast<int32_t>(envNumber("EXTIO_TEST_AMPLITUDE", 1000));
  const long pace = envNumber("EXTIO_TEST_PACE", 0);
  if (d.callback) d.producer = std::thread(produce, pairs, blocks, amplitude, pace);
  return pairs;
}

}  // namespace

#ifndef EXTIO_TEST_NO_INIT
EXPORT bool InitHW(char* name, char* model, int* type) {
  logCall("InitHW");
  std::strcpy(name, "VestaTest");
  std::strcpy(model, "Pattern");
  *type = sampleType;
#ifdef EXTIO_TEST_INIT_FAILS
  return false;
#else
  return true;
#endif
}
#endif

EXPORT bool OpenHW() {
  logCall("OpenHW");
  return true;
}

EXPORT void SetCallback(callbackFn cb) {
  logCall("SetCallback");
  d.callback = cb;
}

EXPORT int StartHW(int lo) { return start(lo, "StartHW"); }

EXPORT void StopHW() {
  logCall("StopHW");
  stopProducer();
  hangIn("StopHW");
}

EXPORT void CloseHW() {
  logCall("CloseHW");
  stopProducer();
  hangIn("CloseHW");
}

EXPORT int SetHWLO(int lo) {
  logCall("SetHWLO " + std::to_string(lo));
  return 0;
}

EXPORT int GetHWSR() {
  logCall("GetHWSR");
  return d.rate;
}

EXPORT void ShowGUI() { logCall("ShowGUI"); }
EXPORT void HideGUI() { logCall("HideGUI"); }

#ifndef EXTIO_TEST_LEGACY
EXPORT int StartHW64(int64_t lo) { return start(lo, "StartHW64"); }

EXPORT int64_t SetHWLO64(int64_t lo) {
  logCall("SetHWLO64 " + std::to_string(lo));
  return 0;
}

EXPORT void SwitchGUI() { logCall("SwitchGUI"); }
#endif

#ifndef EXTIO_TEST_NO_SETTINGS
EXPORT int ExtIoGetSetting(int index, char* description, char* value) {
  logCall("ExtIoGetSetting " + std::to_string(index));
  hangIn("ExtIoGetSetting");
  static const char* const names[3] = {"Bias", "Gain", "AGC"};
  if (index < 0 || index >= 3) return -1;
  std::snprintf(description, 32, "%s", names[index]);
  std::snprintf(value, 128, "%s", d.settings[index].c_str());
  return 0;
}

// Setting 9 is no reported setting: it changes the sample rate, which the driver then announces
// with status 100 the way ExtIO drivers do.
EXPORT void ExtIoSetSetting(int index, const char* value) {
  logCall("ExtIoSetSetting " + std::to_string(index) + " " + value);
  if (index >= 0 && index < 3) d.settings[index] = value;
  if (index == 9) {
    d.rate = std::atoi(value);
    if (d.callback) d.callback(-1, 100, 0.0f, nullptr);
  }
}
#endif
