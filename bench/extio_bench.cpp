// The ExtIO bridge through its radio: samples from a driver callback in the host program through
// the shared memory and RTLTCPRadio's streaming thread into IQ chunks that reach a channel, and
// the processor time both processes spend per second of stream. The radio is driven through the
// C interface, with the library's objects linked in, as a front end drives it.
#include <benchmark/benchmark.h>
#include <sys/resource.h>
#include <time.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <mutex>
#include <sstream>
#include <string>
#include <thread>

#include "runtime/clientUpdates.h"
#include "runtime/startup.h"

extern "C" {
void* RTLTCPRadio_create();
void RTLTCPRadio_release(void*);
void RTLTCPRadio_setDriverExe(void*, const char*);
void RTLTCPRadio_setDriverKey(void*, const char*);
void Radio_start(void*);
void Radio_stop(void*);
void Radio_addVtrx(void*, int64_t, int32_t, int32_t);
void Radio_bindvtrxAdded(void*, void (*)(void*, int64_t, int32_t, int32_t));
void asyncObject_bindDeleted(void*, void (*)(int32_t));
void vtrx_bindnewIQ(void*, void (*)(void*, double, int32_t));
void vtrx_setSendIQ(void*, bool);
void vtrx_start(void*);
void vtrx_release(void*);
int32_t complexArray_size(void*);
void complexArray_delete(void*);
}

namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

std::atomic<void*> channel{nullptr};
std::atomic<uint64_t> arrived{0};
std::atomic<bool> deleted{false};
// Processor time of the thread that plays the front end's update loop, which is not the library's.
std::atomic<double> frontEndSeconds{0.0};

double cpuSecondsOf(pid_t pid) {
  std::ifstream stat("/proc/" + std::to_string(pid) + "/stat");
  std::string text((std::istreambuf_iterator<char>(stat)), {});
  std::istringstream fields(text.substr(text.rfind(')') + 2));
  std::string field;
  double ticks = 0;
  for (int i = 3; i <= 15 && fields >> field; ++i)
    if (i == 14 || i == 15) ticks += std::stod(field);
  return ticks / static_cast<double>(sysconf(_SC_CLK_TCK));
}

double threadCpuSeconds() {
  timespec t{};
  clock_gettime(CLOCK_THREAD_CPUTIME_ID, &t);
  return static_cast<double>(t.tv_sec) + static_cast<double>(t.tv_nsec) / 1e9;
}

double ownCpuSeconds() {
  rusage u{};
  getrusage(RUSAGE_SELF, &u);
  return static_cast<double>(u.ru_utime.tv_sec + u.ru_stime.tv_sec) + (u.ru_utime.tv_usec + u.ru_stime.tv_usec) / 1e6;
}

// The host process started for key, found by its command line.
pid_t hostPid(const std::string& key) {
  for (const auto& e : fs::directory_iterator("/proc")) {
    const std::string name = e.path().filename();
    if (name.find_first_not_of("0123456789") != std::string::npos) continue;
    std::ifstream f(e.path() / "cmdline");
    std::string cmdline((std::istreambuf_iterator<char>(f)), {});
    if (cmdline.find(std::string("Run") + '\0' + key) != std::string::npos) return static_cast<pid_t>(std::stol(name));
  }
  return -1;
}

template <class F>
void waitFor(F cond) {
  while (!cond()) std::this_thread::sleep_for(100us);
}

// A started radio whose host runs the int16 test driver with blocks of 16384 pairs, and one
// channel that raises every chunk; a thread plays the front end's update loop.
class radioUnderTest {
 public:
  radioUnderTest(long pace, long blocks) {
    static std::once_flag once;
    std::call_once(once, [] {
      vc::initLibrary(("/tmp/vestacore_extio_bench_" + std::to_string(getpid()) + ".log").c_str(), 1);
    });
    std::string pattern = "/tmp/vestacore_extio_bench_XXXXXX";
    root_ = mkdtemp(pattern.data());
    const fs::path folder = root_ / "Documents" / "VestaRig" / "ExtIO_64bit";
    fs::create_directories(folder);
    key_ = "ExtIO_Bench_" + std::to_string(getpid()) + "_" + std::to_string(++serial_) + ".dll";
    fs::copy_file(fs::path(EXTIO_DRIVER_DIR) / "ExtIO_Test.dll", folder / key_);
    setenv("XDG_DOCUMENTS_DIR", (root_ / "Documents").c_str(), 1);
    setenv("EXTIO_TEST_BLOCK", "16384", 1);
    setenv("EXTIO_TEST_PACE", std::to_string(pace).c_str(), 1);
    setenv("EXTIO_TEST_BLOCKS", std::to_string(blocks).c_str(), 1);
    channel = nullptr;
    deleted = false;
    pumper_ = std::thread([this] {
      while (!stopPumping_) {
        vc::clientUpdates::process().run();
        vc::clientUpdates::process().runRender();
        frontEndSeconds = threadCpuSeconds();
        std::this_thread::sleep_for(1ms);
      }
    });

    radio_ = RTLTCPRadio_create();
    RTLTCPRadio_setDriverExe(radio_, EXTIO_HOST_EXE);
    RTLTCPRadio_setDriverKey(radio_, key_.c_str());
    Radio_bindvtrxAdded(radio_, [](void* h, int64_t, int32_t, int32_t) { channel = h; });
    asyncObject_bindDeleted(radio_, [](int32_t) { deleted = true; });
    Radio_addVtrx(radio_, 51000000, 0, 0);
    waitFor([] { return channel.load() != nullptr; });
    vtrx_bindnewIQ(channel, [](void* header, double, int32_t) {
      arrived.fetch_add(static_cast<uint64_t>(complexArray_size(header)), std::memory_order_relaxed);
      complexArray_delete(header);
    });
    vtrx_setSendIQ(channel, true);
    vtrx_start(channel);
    Radio_start(radio_);
    waitFor([this] { return (host_ = hostPid(key_)) > 0; });
  }
  ~radioUnderTest() {
    Radio_stop(radio_);
    RTLTCPRadio_release(radio_);
    waitFor([] { return deleted.load(); });
    vtrx_release(channel);
    stopPumping_ = true;
    pumper_.join();
    fs::remove_all(root_);
  }
  pid_t host() const { return host_; }

 private:
  static inline int serial_ = 0;
  fs::path root_;
  std::string key_;
  void* radio_ = nullptr;
  std::atomic<bool> stopPumping_{false};
  std::thread pumper_;
  pid_t host_ = -1;
};

// As fast as the host, the streaming thread and the channel take the samples: items are samples
// that reached the channel; dropped counts IQ blocks the front end's queue had no room for.
void BM_extioRadioThroughput(benchmark::State& state) {
  radioUnderTest bridge(0, -1);
  waitFor([] { return arrived >= (1u << 22); });
  const uint64_t before = arrived;
  const uint64_t droppedBefore = vc::clientUpdates::process().droppedRenderUpdates();
  for (auto _ : state) {
    const uint64_t target = arrived + (1u << 24);
    waitFor([target] { return arrived >= target; });
  }
  state.SetItemsProcessed(static_cast<int64_t>(arrived - before));
  state.counters["dropped_blocks"] =
      static_cast<double>(vc::clientUpdates::process().droppedRenderUpdates() - droppedBefore);
}
BENCHMARK(BM_extioRadioThroughput)->UseRealTime()->Unit(benchmark::kMillisecond);

// Processor time of each process per second of stream: state.range(0) pairs per second
// (0: the driver delivers nothing and both sides only wait). The library's share includes the
// channel's copies but not the front end's update loop.
void BM_extioRadioProcessorTime(benchmark::State& state) {
  const long pace = state.range(0);
  radioUnderTest bridge(pace, pace > 0 ? -1 : 0);
  std::this_thread::sleep_for(500ms);
  double library = 0, host = 0, wall = 0;
  const uint64_t before = arrived;
  for (auto _ : state) {
    const double lib0 = ownCpuSeconds() - frontEndSeconds, host0 = cpuSecondsOf(bridge.host());
    const auto t0 = std::chrono::steady_clock::now();
    std::this_thread::sleep_for(3s);
    wall += std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
    library += ownCpuSeconds() - frontEndSeconds - lib0;
    host += cpuSecondsOf(bridge.host()) - host0;
  }
  state.counters["library_core_%"] = 100.0 * library / wall;
  state.counters["host_core_%"] = 100.0 * host / wall;
  state.counters["samples_per_s"] = static_cast<double>(arrived - before) / wall;
}
BENCHMARK(BM_extioRadioProcessorTime)->Arg(0)->Arg(2400000)->Iterations(1)->UseRealTime()->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
