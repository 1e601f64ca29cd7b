// Radio lifecycles as a front end runs them: create a radio against the protocol simulator, two
// channels with SSB, noise suppression and AGC, start, stop, start again and release everything,
// many times over. Threads and descriptors are checked elsewhere; this checks memory: what the
// process holds must level off, not grow with every radio.
//
// Two things in this process grow that are not the library's: the simulators keep every packet
// they receive (so each cycle gets a simulator of its own), and glibc keeps freed memory in its
// per-thread arenas, which a process that starts and ends radio threads spreads over many arenas
// (measured: resident size grew 215-260 KB a cycle while heap in use stayed flat, and stayed flat
// too once malloc_trim gave the free memory back). So each measurement first trims, and the
// measure is the median growth per cycle, which a rare step (a producer ring of the update
// queues made for a new thread, 4 MB, bounded by the number of rings) does not move.
#include <gtest/gtest.h>
#include <malloc.h>

#include <algorithm>
#include <atomic>
#include <cstdint>
#include <cstdio>
#include <fstream>
#include <ostream>
#include <string>
#include <vector>

#include "frontend.h"
#include "hpsdrSimulator.h"
#include "p2Simulator.h"

namespace {

#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
constexpr bool underSanitizer = true;
#else
constexpr bool underSanitizer = false;
#endif

vc::test::Library& lib() {
  static vc::test::Library* l = [] {
    ::unsetenv("JACK_DEFAULT_SERVER");
    ::setenv("JACK_NO_START_SERVER", "1", 1);
    auto* created = new vc::test::Library;
    created->init(vc::test::tempLogPath("lifecycle"), 1);
    return created;
  }();
  return *l;
}

template <class F>
F* fn(const char* name) {
  return lib().sym<F>(name);
}

std::atomic<int> channelsAdded{0};
std::vector<void*> channels;
std::atomic<int> iqBlocks{0};
std::atomic<int> deleted{0};

struct sample {
  std::size_t heapInUse;  // bytes handed out by malloc and not yet freed
  std::size_t resident;   // bytes
};

sample measure() {
  ::malloc_trim(0);
  const struct mallinfo2 m = ::mallinfo2();
  std::ifstream statm("/proc/self/statm");
  std::size_t pages = 0, residentPages = 0;
  statm >> pages >> residentPages;
  return {m.uordblks + m.hblkhd, residentPages * static_cast<std::size_t>(::sysconf(_SC_PAGESIZE))};
}

struct protocol {
  const char* name;
  const char* create;
  const char* setIp;
  const char* release;
};

void PrintTo(const protocol& p, std::ostream* os) { *os << p.name; }

// One lifecycle: everything made in it is released and its Deleted notice awaited.
void cycle(const protocol& p, const std::string& ip) {
  auto bindDeleted = fn<void(void*, void (*)(int32_t))>("asyncObject_bindDeleted");
  const int before = deleted.load();
  int expected = 0;
  void* radio = fn<void*()>(p.create)();
  fn<void(void*, const char*)>(p.setIp)(radio, ip.c_str());
  fn<void(void*, int32_t)>("Radio_setmaxHwReceivers")(radio, 2);
  channels.clear();
  channelsAdded = 0;
  fn<void(void*, void (*)(void*, int64_t, int32_t, int32_t))>("Radio_bindvtrxAdded")(
      radio, [](void* h, int64_t, int32_t, int32_t) {
        channels.push_back(h);
        ++channelsAdded;
      });
  fn<void(void*, int64_t, int32_t, int32_t)>("Radio_addVtrx")(radio, 7'100'000, 0, 0);
  fn<void(void*, int64_t, int32_t, int32_t)>("Radio_addVtrx")(radio, 14'100'000, 1, 0);
  ASSERT_TRUE(lib().pumpUntil([] { return channelsAdded.load() == 2; }));
  std::vector<void*> parts;
  for (void* c : channels) {
    void* mode = fn<void*()>("ssbModDemod_create")();
    fn<void(void*, bool)>("modDemod_setrnnoise")(mode, true);
    void* agc = fn<void*()>("agc_create")();
    fn<void(void*, bool)>("agc_setEnabled")(agc, true);
    fn<void(void*, void*)>("vtrx_setModulation")(c, mode);
    fn<void(void*, void*)>("vtrx_setrxagc")(c, agc);
    fn<void(void*, void (*)(void*, double, int32_t))>("vtrx_bindnewIQ")(c, [](void* header, double, int32_t) {
      fn<void(void*)>("complexArray_delete")(header);
      ++iqBlocks;
    });
    fn<void(void*, bool)>("vtrx_setSendIQ")(c, true);
    fn<void(void*)>("vtrx_start")(c);
    parts.push_back(mode);
    parts.push_back(agc);
  }
  for (int run = 0; run < 2; ++run) {
    const int seen = iqBlocks.load();
    fn<void(void*)>("Radio_start")(radio);
    ASSERT_TRUE(lib().pumpUntil([&] { return iqBlocks.load() >= seen + 4; }));
    fn<void(void*)>("Radio_stop")(radio);
    ASSERT_TRUE(lib().echoBarrier(radio));
  }
  for (void* h : channels) {
    bindDeleted(h, [](int32_t) { ++deleted; });
    ++expected;
    fn<void(void*)>("vtrx_release")(h);
  }
  for (std::size_t k = 0; k < parts.size(); ++k) {
    bindDeleted(parts[k], [](int32_t) { ++deleted; });
    ++expected;
    fn<void(void*)>(k % 2 ? "agc_release" : "ssbModDemod_release")(parts[k]);
  }
  bindDeleted(radio, [](int32_t) { ++deleted; });
  ++expected;
  fn<void(void*)>(p.release)(radio);
  ASSERT_TRUE(lib().pumpUntil([&] { return deleted.load() >= before + expected; }));
}

class radioLifecycles : public ::testing::TestWithParam<protocol> {};

TEST_P(radioLifecycles, memoryLevelsOff) {
  const protocol& p = GetParam();
  const bool p1 = std::string(p.name) == "protocol1";
  std::unique_ptr<vc::test::hpsdrSimulator> sim1;
  std::unique_ptr<vc::test::p2Simulator> sim2;
  std::string ip;
  auto makeSim = [&] {
    sim1.reset();
    sim2.reset();
    if (p1) {
      sim1 = std::make_unique<vc::test::hpsdrSimulator>(210);
      ip = sim1->ip();
    } else {
      sim2 = std::make_unique<vc::test::p2Simulator>(211);
      ip = sim2->ip();
    }
  };
  // The first cycles fill the caches that settle at their peak (pooled blocks, FFT plans, rings).
  constexpr int warmUp = 10;
  constexpr int measured = 40;
  std::vector<double> heapGrowth, residentGrowth;
  sample last{};
  for (int k = 1; k <= warmUp + measured; ++k) {
    makeSim();
    cycle(p, ip);
    if (HasFatalFailure()) return;
    if (k < warmUp) continue;
    const sample s = measure();
    if (k > warmUp) {
      heapGrowth.push_back(static_cast<double>(s.heapInUse) - static_cast<double>(last.heapInUse));
      residentGrowth.push_back(static_cast<double>(s.resident) - static_cast<double>(last.resident));
    }
    last = s;
    if (k % 10 == 0) std::printf("%s cycle %d heap in use %zu resident %zu\n", p.name, k, s.heapInUse, s.resident);
  }
  const auto median = [](std::vector<double> v) {
    std::nth_element(v.begin(), v.begin() + v.size() / 2, v.end());
    return v[v.size() / 2];
  };
  // A sanitizer's allocator answers for the heap itself and holds freed blocks back on purpose,
  // so there the cycles run for its checks and the figures say nothing.
  if (underSanitizer) return;
  // Measured here: a median of about 0-4 KB of heap a cycle (the fault reported 51 KB).
  EXPECT_LT(median(heapGrowth), 16.0 * 1024) << p.name;
  EXPECT_LT(median(residentGrowth), 64.0 * 1024) << p.name;
}

INSTANTIATE_TEST_SUITE_P(, radioLifecycles,
                         ::testing::Values(protocol{"protocol1", "HpsdrRadio_create", "HpsdrRadio_setipAddress",
                                                    "HpsdrRadio_release"},
                                           protocol{"protocol2", "HpsdrNpRadio_create", "HpsdrNpRadio_setipAddress",
                                                    "HpsdrNpRadio_release"}),
                         [](const auto& info) { return std::string(info.param.name); });

}  // namespace
