// The protocol-2 receive path beside the protocol-1 one, both at 384 kS/s with four receivers
// and a channel on each: the cost per packet from the socket to the chunks posted to the
// channels (slots taken from the kernel, one task per packet on the radio's executor, slots handed
// back), and the receive thread's CPU time per second of a live stream from each simulator.
// A protocol-2 packet carries 238 samples of one DDC, a protocol-1 frame 38 samples of each of
// the four receivers: nsPerSample puts the two on one scale.
#include <benchmark/benchmark.h>

#include <pthread.h>
#include <time.h>

#include <array>
#include <chrono>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "radios/hpsdr/HpsdrNpRadio.h"
#include "radios/hpsdr/HpsdrRadio.h"
#include "radios/hpsdr/hpsdrSimulator.h"
#include "radios/hpsdr/p2Simulator.h"
#include "runtime/startup.h"

#include "bareReceiveLoop.h"
#include "onExecutor.h"
#include "threadStats.h"

namespace {

using vc::test::loopbackAddress;

constexpr int32_t rate = 384000;
constexpr int receivers = 4;
constexpr int batch = 256;

// The pool's workers: the threads the library's start-up leaves running.
const std::vector<pid_t>& poolWorkers() {
  static const std::vector<pid_t> workers = threadsStartedBy([] { vc::initLibrary("/tmp/vestacore_hpsdrNp_bench.log", 0); });
  return workers;
}

void ensureInit() { (void)poolWorkers(); }

// Four receivers at 384 kHz with a channel on each.
template <class R>
std::shared_ptr<R> makeRadio(const std::string& ip) {
  auto radio = R::makeForApi(vc::globalSyncTask());
  onExecutor(*radio, [&] {
    radio->ipAddress.clientSet(std::string(ip));
    radio->maxHwReceivers.clientSet(receivers);
    radio->SampleRate.clientSet(rate);
    for (int r = 0; r < receivers; ++r) radio->addVtrx(3600000 + r * 7000000, 0, 0);
  });
  return radio;
}

int boundPeer(int octet, uint16_t port) {
  return vc::test::boundDatagramSocket(loopbackAddress(octet), port, "bench peer bind");
}

sockaddr_in onLoopback(vc::udpAddress local) {
  sockaddr_in a{};
  a.sin_family = AF_INET;
  a.sin_port = htons(local.port);
  a.sin_addr.s_addr = loopbackAddress(1);
  return a;
}

void sendTo(int fd, const sockaddr_in& to, const std::vector<uint8_t>& bytes) {
  ::sendto(fd, bytes.data(), bytes.size(), 0, reinterpret_cast<const sockaddr*>(&to), sizeof to);
}

// A protocol-1 frame of four receivers with sequence number s.
std::vector<uint8_t> p1Frame(uint32_t s) {
  std::vector<uint8_t> f(1032, 0);
  f[0] = 0xEF, f[1] = 0xFE, f[2] = 0x01, f[3] = 0x06;
  vc::test::putBig32(f.data() + 4, s);
  for (int u = 0; u < 2; ++u) {
    uint8_t* usb = f.data() + 8 + 512 * u;
    usb[0] = usb[1] = usb[2] = 0x7F;
    usb[3] = static_cast<uint8_t>((s % 4) << 3);
    for (int k = 8; k < 512; ++k) usb[k] = static_cast<uint8_t>(k * 37 + s);
  }
  return f;
}

// Takes `batch` packets from the socket, posts each to the radio's executor as the receive
// thread does and waits for the last; the seconds that took.
template <class Handle>
double receiveBatch(vc::asyncObject& radio, vc::rioSocket& socket, int32_t most, Handle handle) {
  const auto start = std::chrono::steady_clock::now();
  for (int got = 0; got < batch;) {
    const int32_t slot = socket.waitReceive(most);
    if (slot < 0) continue;
    radio.queueSeqItem("bench.packet", [&handle, slot] { handle(slot); });
    ++got;
  }
  onExecutor(radio, [] {});
  return std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
}

void perPacket(benchmark::State& state, double seconds, int samplesPerPacket) {
  state.SetItemsProcessed(state.iterations() * batch);
  const double packets = static_cast<double>(state.iterations()) * batch;
  state.counters["nsPerPacket"] = seconds * 1e9 / packets;
  state.counters["nsPerSample"] = seconds * 1e9 / (packets * samplesPerPacket);
}

void BM_p1ReceivePath(benchmark::State& state) {
  ensureInit();
  const int peer = boundPeer(150, vc::hpsdr::radioPort);
  auto radio = makeRadio<vc::HpsdrRadio>("127.0.0.150");
  auto& link = *radio->link();
  link.socket.openConnected(loopbackAddress(150), vc::hpsdr::radioPort,
                            {receivers * 128, vc::hpsdr::sendSlots, vc::hpsdr::frameBytes});
  const sockaddr_in host = onLoopback(link.socket.localAddress());
  uint32_t sequence = 0;
  // 38 samples a frame at 384 kHz: 99 us, in 100 ns ticks.
  int64_t arrival = 0;
  double seconds = 0.0;
  for (auto _ : state) {
    state.PauseTiming();
    for (int k = 0; k < batch; ++k) sendTo(peer, host, p1Frame(sequence++));
    state.ResumeTiming();
    const double took = receiveBatch(*radio, link.socket, receivers * rate / 48000, [&](int32_t slot) {
      radio->handleRxPacketRIO(slot, arrival += 990);
    });
    state.SetIterationTime(took);
    seconds += took;
    for (int32_t slot = link.releaseRing.pop(); slot >= 0; slot = link.releaseRing.pop()) link.socket.postReceive(slot);
    for (int32_t slot = link.txRing.pop(); slot >= 0; slot = link.txRing.pop()) link.socket.send(slot);
  }
  perPacket(state, seconds, 38 * receivers);
  ::close(peer);
}
BENCHMARK(BM_p1ReceivePath)->UseManualTime()->Unit(benchmark::kMicrosecond);

void BM_p2ReceivePath(benchmark::State& state) {
  ensureInit();
  std::array<int, receivers> peers{};
  for (int n = 0; n < receivers; ++n) peers[n] = boundPeer(151, static_cast<uint16_t>(vc::p2::firstDdcPort + n));
  auto radio = makeRadio<vc::HpsdrNpRadio>("127.0.0.151");
  auto& link = *radio->link();
  link.socket.open(loopbackAddress(151), {vc::p2::receiveSlots, vc::p2::sendSlots, vc::p2::slotBytes});
  const sockaddr_in host = onLoopback(link.socket.localAddress());
  std::array<uint32_t, receivers> sequence{};
  double seconds = 0.0;
  for (auto _ : state) {
    state.PauseTiming();
    for (int k = 0; k < batch; ++k) sendTo(peers[k % receivers], host, vc::test::p2Simulator::ddcPacket(sequence[k % receivers]++));
    state.ResumeTiming();
    const double took = receiveBatch(*radio, link.socket, 1, [&](int32_t slot) {
      const uint16_t port = link.socket.receivePeer(slot).port;
      radio->handleRxPacketRIO(slot, port - vc::p2::firstDdcPort);
    });
    state.SetIterationTime(took);
    seconds += took;
    for (int32_t slot = link.releaseRing.pop(); slot >= 0; slot = link.releaseRing.pop()) link.socket.postReceive(slot);
  }
  perPacket(state, seconds, vc::p2::ddcIqSamples);
  for (int fd : peers) ::close(fd);
}
BENCHMARK(BM_p2ReceivePath)->UseManualTime()->Unit(benchmark::kMicrosecond);

// Three seconds of a live stream: the receive thread's share of one core, its wake-ups and the
// packets it took; beside it, in the same seconds, a bare loop doing the same socket work on a
// stream of its own, and the pool workers' time (the packet tasks, and the channels' tasks, which
// only take their chunks: the channels are not started). The thread is named `name` for profiles.
template <class Packets>
void measureThread(benchmark::State& state, std::thread& thread, const std::string& name, Packets packets,
                   std::thread& bare) {
  pthread_setname_np(thread.native_handle(), name.c_str());
  for (auto _ : state) {
    const uint64_t packets0 = packets();
    const auto switches0 = threadSwitches(name);
    const double cpu0 = threadCpuSeconds(thread), bare0 = threadCpuSeconds(bare), pool0 = threadsCpuSeconds(poolWorkers());
    const double poolWakes0 = threadsWakeUps(poolWorkers());
    const auto wall0 = std::chrono::steady_clock::now();
    std::this_thread::sleep_for(std::chrono::seconds(3));
    const double wall = std::chrono::duration<double>(std::chrono::steady_clock::now() - wall0).count();
    const double cpu = threadCpuSeconds(thread) - cpu0, bareCpu = threadCpuSeconds(bare) - bare0;
    const double pool = threadsCpuSeconds(poolWorkers()) - pool0;
    state.SetIterationTime(wall);
    state.counters["cpuPercentOfOneCore"] = 100.0 * cpu / wall;
    // At most 1.15: the receive thread costs little more than the socket work itself.
    state.counters["rxThreadOverBareLoop"] = cpu / bareCpu;
    state.counters["bareCpuPercentOfOneCore"] = 100.0 * bareCpu / wall;
    // Under 1.5 % at 4 x 384 kS/s.
    state.counters["poolCpuPercentOfOneCore"] = 100.0 * pool / wall;
    state.counters["poolWakeUpsPerSecond"] = (threadsWakeUps(poolWorkers()) - poolWakes0) / wall;
    const auto switches = threadSwitches(name);
    state.counters["wakeUpsPerSecond"] = (switches.first - switches0.first) / wall;
    state.counters["preemptionsPerSecond"] = (switches.second - switches0.second) / wall;
    state.counters["packetsPerSecond"] = static_cast<double>(packets() - packets0) / wall;
  }
}

void BM_p1ReceiveThreadCpu(benchmark::State& state) {
  ensureInit();
  vc::test::hpsdrSimulator sim(152), bareSim(154);
  auto radio = makeRadio<vc::HpsdrRadio>(sim.ip());
  onExecutor(*radio, [&] { radio->start(); });
  vc::test::waitUntil([&] { return sim.receivers() == receivers && sim.sampleRate() == rate; });
  bareP1Loop bare(bareSim, receivers, rate, {receivers * 128, vc::hpsdr::sendSlots, vc::hpsdr::frameBytes});
  vc::test::waitUntil([&] { return bareSim.receivers() == receivers && bareSim.sampleRate() == rate; });
  measureThread(state, radio->link()->thread, "p1Rx", [&] { return sim.ep6Sent(); }, bare.thread());
  onExecutor(*radio, [&] { radio->stop(); });
  letGo(radio);
}
BENCHMARK(BM_p1ReceiveThreadCpu)->UseManualTime()->Iterations(1)->Unit(benchmark::kMillisecond);

void BM_p2ReceiveThreadCpu(benchmark::State& state) {
  ensureInit();
  vc::test::p2Simulator sim(153), bareSim(155);
  auto radio = makeRadio<vc::HpsdrNpRadio>(sim.ip());
  onExecutor(*radio, [&] { radio->start(); });
  const auto streaming = [&](vc::test::p2Simulator& s) {
    return vc::test::waitUntil([&] {
      const auto d = s.lastDdcSpecific();
      return d && d->enabledCount() == receivers && d->ddc[0].rateKHz == rate / 1000 && s.running();
    });
  };
  streaming(sim);
  bareP2Loop bare(bareSim, receivers, rate);
  streaming(bareSim);
  measureThread(state, radio->link()->thread, "p2Rx", [&] {
    uint64_t n = sim.micSent() + sim.statusSent() + sim.widebandSent();
    for (int d = 0; d < receivers; ++d) n += sim.ddcSent(d);
    return n;
  }, bare.thread());
  onExecutor(*radio, [&] { radio->stop(); });
  letGo(radio);
}
BENCHMARK(BM_p2ReceiveThreadCpu)->UseManualTime()->Iterations(1)->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
