// The protocol-1 receive path at 384 kS/s with four receivers: the slot socket taking packets
// from the kernel, the packet task turning one frame into the receivers' chunks (and posting the
// full ones to the four channels), and the receive thread's CPU time per second of a live
// stream from the protocol-1 simulator, beside a bare loop doing the same socket work on a stream
// of its own, and the pool workers' time for the packet tasks, in the same seconds.
#include <benchmark/benchmark.h>

#include <pthread.h>
#include <time.h>

#include <chrono>
#include <future>
#include <optional>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "radios/hpsdr/HpsdrRadio.h"
#include "radios/hpsdr/hpsdrSimulator.h"
#include "runtime/startup.h"

#include "bareReceiveLoop.h"
#include "onExecutor.h"
#include "threadStats.h"

namespace {

constexpr int32_t rate = 384000;
constexpr int receivers = 4;
constexpr int batch = 256;

// The pool's workers: the threads the library's start-up leaves running.
const std::vector<pid_t>& poolWorkers() {
  static const std::vector<pid_t> workers = threadsStartedBy([] { vc::initLibrary("/tmp/vestacore_hpsdr_bench.log", 0); });
  return workers;
}

void ensureInit() { (void)poolWorkers(); }

// A radio of four receivers at 384 kHz with a channel on each; never started, so the benchmark
// plays the receive thread.
std::shared_ptr<vc::HpsdrRadio> makeRadio(const std::string& ip) {
  auto radio = vc::HpsdrRadio::makeForApi(vc::globalSyncTask());
  onExecutor(*radio, [&] {
    radio->ipAddress.clientSet(std::string(ip));
    radio->maxHwReceivers.clientSet(receivers);
    radio->SampleRate.clientSet(rate);
    for (int r = 0; r < receivers; ++r) radio->addVtrx(3600000 + r * 7000000, 0, 0);
  });
  return radio;
}

// One frame of four receivers with sequence number s.
std::vector<uint8_t> frame(uint32_t s) {
  std::vector<uint8_t> f(1032, 0);
  f[0] = 0xEF, f[1] = 0xFE, f[2] = 0x01, f[3] = 0x06;
  f[4] = static_cast<uint8_t>(s >> 24), f[5] = static_cast<uint8_t>(s >> 16), f[6] = static_cast<uint8_t>(s >> 8),
  f[7] = static_cast<uint8_t>(s);
  for (int u = 0; u < 2; ++u) {
    uint8_t* usb = f.data() + 8 + 512 * u;
    usb[0] = usb[1] = usb[2] = 0x7F;
    usb[3] = static_cast<uint8_t>((s % 4) << 3);
    for (int k = 8; k < 512; ++k) usb[k] = static_cast<uint8_t>(k * 37 + s);
  }
  return f;
}

// Sends `count` frames from the radio's address to the socket, in order.
void sendFrames(int fd, vc::udpAddress address, uint32_t first, int count) {
  sockaddr_in to{};
  to.sin_family = AF_INET;
  to.sin_port = htons(address.port);
  to.sin_addr.s_addr = address.address;
  for (int k = 0; k < count; ++k) {
    const auto f = frame(first + static_cast<uint32_t>(k));
    ::sendto(fd, f.data(), f.size(), 0, reinterpret_cast<const sockaddr*>(&to), sizeof to);
  }
}

int boundPeer(uint32_t address) {
  const int fd = ::socket(AF_INET, SOCK_DGRAM, 0);
  sockaddr_in a{};
  a.sin_family = AF_INET;
  a.sin_port = htons(vc::hpsdr::radioPort);
  a.sin_addr.s_addr = address;
  ::bind(fd, reinterpret_cast<sockaddr*>(&a), sizeof a);
  return fd;
}

uint32_t loopback(int n) { return htonl((127u << 24) | static_cast<uint32_t>(n)); }

// The socket as the radio lays it out.
constexpr vc::rioSocket::slotLayout radioSlots{receivers * 128, vc::hpsdr::sendSlots, vc::hpsdr::frameBytes};

// The kernel to the slots: a batch of frames taken with the radio's batch size and handed back.
void BM_socketReceive(benchmark::State& state) {
  const int peer = boundPeer(loopback(91));
  vc::rioSocket socket;
  socket.openConnected(loopback(91), vc::hpsdr::radioPort, radioSlots);
  const vc::udpAddress host = socket.localAddress();
  const int most = receivers * rate / 48000;
  uint32_t sequence = 0;
  for (auto _ : state) {
    state.PauseTiming();
    sendFrames(peer, host, sequence, batch);
    sequence += batch;
    state.ResumeTiming();
    for (int got = 0; got < batch;) {
      const int32_t index = socket.waitReceive(most);
      if (index < 0) continue;
      benchmark::DoNotOptimize(socket.receiveData(index)[4]);
      socket.postReceive(index);
      ++got;
    }
  }
  state.SetItemsProcessed(state.iterations() * batch);
  ::close(peer);
}
BENCHMARK(BM_socketReceive)->Unit(benchmark::kMicrosecond);

// The packet task over frames held in the radio's own slots: IQ of four receivers into their
// chunks, full chunks posted to the four channels, status, meters and the transmit cadence.
void BM_packetTask(benchmark::State& state) {
  ensureInit();
  const int peer = boundPeer(loopback(92));
  auto radio = makeRadio("127.0.0.92");
  auto& link = *radio->link();
  link.socket.openConnected(loopback(92), vc::hpsdr::radioPort, radioSlots);
  sendFrames(peer, link.socket.localAddress(), 0, batch);
  std::vector<int32_t> slots;
  while (slots.size() < static_cast<std::size_t>(batch))
    if (const int32_t index = link.socket.waitReceive(batch); index >= 0) slots.push_back(index);
  // 38 samples a frame at 384 kHz: 99 us, in 100 ns ticks.
  const int64_t tick = 990;
  int64_t arrival = 0;
  for (auto _ : state) {
    double seconds = 0.0;
    onExecutor(*radio, [&] {
      const auto start = std::chrono::steady_clock::now();
      for (int32_t index : slots) radio->handleRxPacketRIO(index, arrival += tick);
      seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    });
    state.SetIterationTime(seconds);
    // As the receive thread would: the slots come back, the transmit frames go.
    while (link.releaseRing.pop() >= 0) {
    }
    for (int32_t slot = link.txRing.pop(); slot >= 0; slot = link.txRing.pop()) {
      link.socket.send(slot);
      link.unsent.fetch_sub(1);
    }
  }
  state.SetItemsProcessed(state.iterations() * batch);
  ::close(peer);
}
BENCHMARK(BM_packetTask)->UseManualTime()->Unit(benchmark::kMicrosecond);

// A live stream at the simulator's real pace: the receive thread's CPU time, wake-ups and
// preemptions per second; beside it, in the same seconds, the bare loop on a stream of its own
// and the pool workers' time (the packet tasks, and the channels' tasks, which only take their
// chunks: the channels are not started).
void BM_receiveThreadCpu(benchmark::State& state) {
  ensureInit();
  vc::test::hpsdrSimulator sim(93), bareSim(94);
  auto radio = makeRadio(sim.ip());
  onExecutor(*radio, [&] { radio->start(); });
  auto& link = *radio->link();
  pthread_setname_np(link.thread.native_handle(), "hpsdrRx");
  vc::test::hpsdrSimulator::waitFor([&] { return sim.receivers() == receivers && sim.sampleRate() == rate; });
  bareP1Loop bare(bareSim, receivers, rate, radioSlots);
  vc::test::hpsdrSimulator::waitFor([&] { return bareSim.receivers() == receivers && bareSim.sampleRate() == rate; });
  for (auto _ : state) {
    const uint64_t frames0 = sim.ep6Sent(), bareFrames0 = bareSim.ep6Sent();
    const std::size_t sent0 = sim.ep2Count();
    const uint64_t bareSent0 = bare.sent();
    const auto switches0 = threadSwitches("hpsdrRx");
    const double cpu0 = threadCpuSeconds(link.thread), bare0 = threadCpuSeconds(bare.thread());
    const double pool0 = threadsCpuSeconds(poolWorkers()), poolWakes0 = threadsWakeUps(poolWorkers());
    const auto wall0 = std::chrono::steady_clock::now();
    std::this_thread::sleep_for(std::chrono::seconds(3));
    const double wall = std::chrono::duration<double>(std::chrono::steady_clock::now() - wall0).count();
    const double cpu = threadCpuSeconds(link.thread) - cpu0, bareCpu = threadCpuSeconds(bare.thread()) - bare0;
    const double pool = threadsCpuSeconds(poolWorkers()) - pool0;
    const auto switches = threadSwitches("hpsdrRx");
    // At most 1.15: the receive thread costs little more than the socket work itself.
    state.counters["rxThreadOverBareLoop"] = cpu / bareCpu;
    state.counters["bareCpuPercentOfOneCore"] = 100.0 * bareCpu / wall;
    state.counters["barePacketsPerSecond"] = static_cast<double>(bareSim.ep6Sent() - bareFrames0) / wall;
    state.counters["bareFramesSentPerSecond"] = static_cast<double>(bare.sent() - bareSent0) / wall;
    // Under 1.5 % at 4 x 384 kS/s.
    state.counters["poolCpuPercentOfOneCore"] = 100.0 * pool / wall;
    state.counters["poolWakeUpsPerSecond"] = (threadsWakeUps(poolWorkers()) - poolWakes0) / wall;
    state.counters["wakeUpsPerSecond"] = (switches.first - switches0.first) / wall;
    state.counters["preemptionsPerSecond"] = (switches.second - switches0.second) / wall;
    state.SetIterationTime(wall);
    state.counters["cpuPercentOfOneCore"] = 100.0 * cpu / wall;
    state.counters["packetsPerSecond"] = static_cast<double>(sim.ep6Sent() - frames0) / wall;
    state.counters["framesSentPerSecond"] = static_cast<double>(sim.ep2Count() - sent0) / wall;
  }
  onExecutor(*radio, [&] { radio->stop(); });
  letGo(radio);
}
BENCHMARK(BM_receiveThreadCpu)->UseManualTime()->Iterations(1)->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
