// The WebSocket proxy radio against the test server on loopback: IQ messages per second from the
// socket to chunks posted to the radio's channel (the server sends as fast as it can), and the
// connection thread's CPU time per second of IQ at 48 kS/s (93.75 messages a second).
#include <benchmark/benchmark.h>

#include <time.h>

#include <atomic>
#include <chrono>
#include <complex>
#include <future>
#include <thread>
#include <vector>

#include "chain/fakeAudioBackend.h"
#include "radios/wsproxy/WsProxyRadio.h"
#include "radios/wsproxy/wsConnection.h"
#include "radios/wsproxy/wsTestServer.h"
#include "runtime/startup.h"

namespace {

void ensureInit() {
  static bool done = [] {
    vc::initLibrary("/tmp/vestacore_wsproxy_bench.log", 0);
    return true;
  }();
  (void)done;
}

std::vector<std::complex<float>> samples() {
  std::vector<std::complex<float>> s(512);
  for (std::size_t i = 0; i < s.size(); ++i) s[i] = {static_cast<float>(i % 31) / 31.0f, 0.25f};
  return s;
}

double threadCpuSeconds() {
  timespec t{};
  clock_gettime(CLOCK_THREAD_CPUTIME_ID, &t);
  return static_cast<double>(t.tv_sec) + static_cast<double>(t.tv_nsec) * 1e-9;
}

// Each message's centre is its number, so the receiver's frequency shows how far the radio got.
void BM_socketToChunksPosted(benchmark::State& state) {
  ensureInit();
  const int messages = static_cast<int>(state.range(0));
  vc::test::fakeAudioBackend backend;
  vc::AudioProvider provider{backend};
  provider.enumerate();
  auto radio = std::make_shared<vc::WsProxyRadio>(vc::globalSyncTask(), &provider);
  const auto iq = samples();
  auto onRadio = [&](auto f) {
    std::promise<decltype(f())> result;
    radio->queueSeqItem("bench.onRadio", [&] { result.set_value(f()); });
    return result.get_future().get();
  };
  int64_t centre = 1;
  for (auto _ : state) {
    vc::test::wsTestServer server;
    radio->URI.clientSet(server.uri());
    onRadio([&] {
      radio->start();
      return 0;
    });
    server.accept();
    server.readText();
    const int64_t last = centre + messages - 1;
    for (int m = 0; m < messages; ++m) server.sendIq(static_cast<double>(centre++), iq);
    while (onRadio([&] { return radio->receiverRecords()[0].frequency; }) != last) std::this_thread::yield();
    state.PauseTiming();
    onRadio([&] {
      radio->stop();
      return 0;
    });
    server.awaitEnd();
    state.ResumeTiming();
  }
  state.SetItemsProcessed(state.iterations() * messages);
}
BENCHMARK(BM_socketToChunksPosted)->Arg(2000)->Unit(benchmark::kMillisecond)->UseRealTime();

// The connection alone, with a hook that only notes the thread's CPU time: the radio's hook adds
// one queued task per message.
void BM_connectionThreadCpuAt48kSps(benchmark::State& state) {
  const int messages = static_cast<int>(state.range(0));
  const auto iq = samples();
  double cpuPerSecond = 0.0;
  for (auto _ : state) {
    vc::test::wsTestServer server;
    std::atomic<int> received{0};
    std::atomic<double> firstCpu{0.0}, lastCpu{0.0};
    vc::wsConnection::hooks hooks;
    hooks.iq = [&](vc::buff<vc::complexFloat>, double) {
      const double now = threadCpuSeconds();
      if (received.load() == 0) firstCpu.store(now);
      lastCpu.store(now);
      received.fetch_add(1);
    };
    auto connection = std::make_shared<vc::wsConnection>(server.uri(), 0, std::make_shared<vc::commandRing>(), hooks);
    connection->start();
    server.accept();
    server.readText();
    const auto period = std::chrono::nanoseconds(1000000000LL * 512 / 48000);
    auto next = std::chrono::steady_clock::now();
    for (int m = 0; m < messages; ++m) {
      std::this_thread::sleep_until(next);
      server.sendIq(7074000.0, iq);
      next += period;
    }
    while (received.load() < messages) std::this_thread::yield();
    const double seconds = static_cast<double>(messages - 1) * 512.0 / 48000.0;
    cpuPerSecond = (lastCpu.load() - firstCpu.load()) / seconds;
    connection->stop();
    server.awaitEnd();
    connection->join();
  }
  state.counters["cpuPercentOfACore"] = cpuPerSecond * 100.0;
}
BENCHMARK(BM_connectionThreadCpuAt48kSps)->Arg(470)->Iterations(1)->Unit(benchmark::kSecond)->UseRealTime();

}  // namespace

BENCHMARK_MAIN();
