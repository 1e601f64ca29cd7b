// SoapySDR discovery of 100 devices through the real library and the tests' device module: the
// time of one Discover (enumeration, 100 announcements drained through the client queue), and
// the heap and resident size after 1000 calls against those after a warm-up, which stay flat
// when every list the library returns is given back.
#include <benchmark/benchmark.h>

#include <malloc.h>
#include <stdlib.h>
#include <unistd.h>

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <memory>
#include <string>

#include <spdlog/spdlog.h>

#include "radios/soapy/SoapyController.h"
#include "runtime/clientUpdates.h"
#include "runtime/startup.h"

#ifndef VESTA_SOAPY_TEST_MODULE
#define VESTA_SOAPY_TEST_MODULE ""
#endif

namespace {

namespace fs = std::filesystem;

constexpr int devices = 100;
long announced = 0;
void onRadio(const char*) { ++announced; }

// The module and its 100 devices in a folder of their own; SoapySDR sees nothing else.
std::string prepare() {
  std::string folder = (fs::temp_directory_path() / "vesta_discovery_bench_XXXXXX").string();
  if (!mkdtemp(folder.data())) return {};
  fs::create_directory(folder + "/root");
  fs::create_directory(folder + "/modules");
  fs::copy_file(VESTA_SOAPY_TEST_MODULE, folder + "/modules/libvestaBench.so");
  std::ofstream config(folder + "/devices.txt");
  for (int i = 0; i < devices; ++i)
    config << "libvestaBench.so\tbench\tlabel=Receiver " << i << "\tserial=" << 1000 + i << "\tdevice=bench\n";
  setenv("SOAPY_SDR_ROOT", (folder + "/root").c_str(), 1);
  setenv("SOAPY_SDR_PLUGIN_PATH", (folder + "/modules").c_str(), 1);
  setenv("VESTA_SOAPY_TEST_DEVICES", (folder + "/devices.txt").c_str(), 1);
  vc::initLibrary((folder + "/bench.log").c_str(), 1);
  return folder;
}

long residentKib() {
  long pages = 0, resident = 0;
  if (FILE* f = std::fopen("/proc/self/statm", "r")) {
    if (std::fscanf(f, "%ld %ld", &pages, &resident) != 2) resident = 0;
    std::fclose(f);
  }
  return resident * sysconf(_SC_PAGESIZE) / 1024;
}

void discoverOnce(vc::SoapyController& controller) {
  controller.Discover();
  vc::clientUpdates::process().run();
}

// Arg: 1 with the info log lines written (5 per device), 0 with errors only.
void BM_soapyDiscover100(benchmark::State& state) {
  if (std::string(VESTA_SOAPY_TEST_MODULE).empty()) {
    state.SkipWithError("built without the tests' SoapySDR module");
    return;
  }
  static const std::string folder = prepare();
  spdlog::set_level(state.range(0) ? spdlog::level::info : spdlog::level::err);
  auto controller = std::make_shared<vc::SoapyController>(vc::globalSyncTask());
  controller->newRadio.bind(onRadio, controller.get());
  // The warm-up goes once round the client update ring (65,536 updates), whose pages are touched
  // for the first time as it fills.
  for (int i = 0; i < 700; ++i) discoverOnce(*controller);
  const long heapBefore = static_cast<long>(mallinfo2().uordblks);
  const long residentBefore = residentKib();
  announced = 0;
  for (auto _ : state) discoverOnce(*controller);
  if (announced != devices * static_cast<long>(state.iterations())) state.SkipWithError("devices went missing");
  state.counters["heap_growth_bytes"] = static_cast<double>(static_cast<long>(mallinfo2().uordblks) - heapBefore);
  state.counters["rss_growth_kib"] = static_cast<double>(residentKib() - residentBefore);
  state.counters["rss_kib"] = static_cast<double>(residentKib());
  fs::resize_file(folder + "/bench.log", 0);
}
BENCHMARK(BM_soapyDiscover100)->Arg(0)->Arg(1)->Iterations(1000)->Unit(benchmark::kMicrosecond);

}  // namespace

BENCHMARK_MAIN();
