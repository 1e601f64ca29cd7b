// The ExtIO bridge's ring: samples from a driver callback in the host program through the shared
// memory into the streaming thread's conversion, and the processor time both processes spend.
// The radio side is a stand-in that takes the converted samples in 512-sample chunks.
#include <benchmark/benchmark.h>
#include <dirent.h>
#include <sys/resource.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <complex>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "radios/extio/bridgeStream.h"

namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

class countingRadio : public vc::extio::bridgeRadio {
 public:
  bool streaming() const override { return running; }
  bool showGui() const override { return true; }
  bool pause() const override { return false; }
  uint64_t loFrequency() const override { return 51000000; }
  double levelCalibration() const override { return 1.0; }
  int32_t receiverRate() const override { return rate; }
  void setReceiverRate(int32_t r) override { rate = r; }
  void deliver(const vc::extio::fillFunction& fill, uint64_t count) override {
    for (uint64_t at = 0; at < count; at += 512) fill(chunk_.data(), std::min<uint64_t>(512, count - at));
    benchmark::DoNotOptimize(chunk_.data());
    delivered.fetch_add(count, std::memory_order_relaxed);
  }
  void publishPeak(double) override {}
  void publishSettings(const std::string&) override {}

  std::atomic<bool> running{true};
  std::atomic<int32_t> rate{2400000};
  std::atomic<uint64_t> delivered{0};

 private:
  std::vector<std::complex<float>> chunk_ = std::vector<std::complex<float>>(512);
};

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

// One running bridge with the int16 test driver delivering blocks of 16384 pairs.
class bridgeUnderTest {
 public:
  explicit bridgeUnderTest(long pace, long blocks) {
    std::string pattern = "/tmp/vestacore_extio_bench_XXXXXX";
    root_ = mkdtemp(pattern.data());
    const fs::path folder = root_ / "Documents" / "VestaRig" / "ExtIO_64bit";
    fs::create_directories(folder);
    key_ = "ExtIO_Bench_" + std::to_string(getpid()) + ".dll";
    fs::copy_file(fs::path(EXTIO_DRIVER_DIR) / "ExtIO_Test.dll", folder / key_);
    setenv("XDG_DOCUMENTS_DIR", (root_ / "Documents").c_str(), 1);
    setenv("EXTIO_TEST_BLOCK", "16384", 1);
    setenv("EXTIO_TEST_PACE", std::to_string(pace).c_str(), 1);
    setenv("EXTIO_TEST_BLOCKS", std::to_string(blocks).c_str(), 1);
    thread_ = std::thread([this] { vc::extio::runBridge(radio, key_, EXTIO_HOST_EXE, ""); });
    while ((host_ = hostPid(key_)) < 0) std::this_thread::sleep_for(1ms);
  }
  ~bridgeUnderTest() {
    radio.running = false;
    thread_.join();
    fs::remove_all(root_);
  }
  pid_t host() const { return host_; }
  countingRadio radio;

 private:
  fs::path root_;
  std::string key_;
  std::thread thread_;
  pid_t host_ = -1;
};

// As fast as the host and the streaming thread can hand samples over.
void BM_extioRingThroughput(benchmark::State& state) {
  bridgeUnderTest bridge(0, -1);
  while (bridge.radio.delivered < (1u << 20)) std::this_thread::sleep_for(1ms);
  const uint64_t before = bridge.radio.delivered;
  for (auto _ : state) {
    const uint64_t target = bridge.radio.delivered + (1u << 22);
    while (bridge.radio.delivered < target) std::this_thread::sleep_for(100us);
  }
  state.SetItemsProcessed(static_cast<int64_t>(bridge.radio.delivered - before));
}
BENCHMARK(BM_extioRingThroughput)->UseRealTime()->Unit(benchmark::kMillisecond);

// Processor time of each process per second of stream: state.range(0) pairs per second
// (0: the driver delivers nothing and both sides only wait).
void BM_extioProcessorTime(benchmark::State& state) {
  const long pace = state.range(0);
  bridgeUnderTest bridge(pace, pace > 0 ? -1 : 0);
  std::this_thread::sleep_for(500ms);
  double library = 0, host = 0, wall = 0;
  for (auto _ : state) {
    const double lib0 = ownCpuSeconds(), host0 = cpuSecondsOf(bridge.host());
    const auto t0 = std::chrono::steady_clock::now();
    std::this_thread::sleep_for(3s);
    wall += std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
    library += ownCpuSeconds() - lib0;
    host += cpuSecondsOf(bridge.host()) - host0;
  }
  state.counters["library_core_%"] = 100.0 * library / wall;
  state.counters["host_core_%"] = 100.0 * host / wall;
}
BENCHMARK(BM_extioProcessorTime)->Arg(0)->Arg(2400000)->Iterations(1)->UseRealTime()->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
