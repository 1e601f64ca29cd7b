// The MultiPSK link streaming a 48 kS/s channel to a loopback client that reads everything: the
// processor time of the mode's IQ frames (on the channel's thread, here the benchmark's) and of
// the network I/O thread together, beside a bare Asio loop writing the same frames as the floor;
// then the frames per second the link carries when blocks come as fast as it takes them.
#include <benchmark/benchmark.h>
#include <pthread.h>
#include <time.h>

#include <atomic>
#include <chrono>
#include <cmath>
#include <future>
#include <memory>
#include <thread>
#include <vector>

#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/post.hpp>
#include <boost/asio/write.hpp>

#include "modes/multiPskPeer.h"
#include "modes/multipsk/MultiPskModDemod.h"
#include "runtime/ioServiceThread.h"
#include "runtime/startup.h"

namespace {

namespace asio = boost::asio;
using asio::ip::tcp;

constexpr int blockLength = 512;
constexpr std::size_t frameBytes = 16 + 4 * blockLength;
const auto blockPeriod = std::chrono::nanoseconds(1000000000LL * blockLength / 48000);

void startLibrary() {
  static const bool started = [] {
    vc::initLibrary("/tmp/vestacore_multipsk_bench.log", 0);
    return true;
  }();
  (void)started;
}

double cpuSeconds(clockid_t clock) {
  timespec ts{};
  clock_gettime(clock, &ts);
  return static_cast<double>(ts.tv_sec) + static_cast<double>(ts.tv_nsec) * 1e-9;
}

// The processor-time clock of the thread that runs `io`.
clockid_t clockOfThreadRunning(asio::io_context& io) {
  std::promise<clockid_t> clock;
  asio::post(io, [&] {
    clockid_t c{};
    pthread_getcpuclockid(pthread_self(), &c);
    clock.set_value(c);
  });
  return clock.get_future().get();
}

// The client: reads and counts every byte on its own thread until it is told to stop.
class reader {
 public:
  explicit reader(int port) : peer_(port) {
    thread_ = std::thread([this] {
      std::vector<char> sink(1 << 16);
      while (!stop_.load()) bytes_.fetch_add(peer_.readSome(sink.data(), sink.size(), 100));
    });
  }
  ~reader() {
    stop_ = true;
    thread_.join();
  }
  vc::test::multiPskPeer& peer() { return peer_; }
  std::size_t bytes() const { return bytes_.load(); }

 private:
  vc::test::multiPskPeer peer_;
  std::thread thread_;
  std::atomic<std::size_t> bytes_{0};
  std::atomic<bool> stop_{false};
};

vc::buff<vc::complexFloat> toneBlock() {
  vc::buff<vc::complexFloat> b(blockLength);
  for (int i = 0; i < blockLength; ++i)
    b[static_cast<std::size_t>(i)] = std::polar(0.3f, static_cast<float>(2 * M_PI * 1000 * i / 48000.0));
  return b;
}

// A MultiPSK mode listening on a free port with a client that has asked for the stream.
struct streamingLink {
  std::shared_ptr<vc::MultiPskModDemod> mode;
  std::unique_ptr<reader> client;

  streamingLink() {
    startLibrary();
    mode = std::make_shared<vc::MultiPskModDemod>(vc::globalSyncTask());
    mode->port.set(vc::test::freePortRun(1), false);
    mode->init();
    client = std::make_unique<reader>(mode->port.get());
    client->peer().sendFrame(vc::test::initHwmp(7074000));
    while (!mode->sending.get()) std::this_thread::sleep_for(std::chrono::milliseconds(1));
  }
};

void BM_linkCpuAt48kSps(benchmark::State& state) {
  const int frames = static_cast<int>(state.range(0));
  double percent = 0.0;
  for (auto _ : state) {
    streamingLink link;
    const clockid_t ioClock = clockOfThreadRunning(vc::ioServiceThread());
    const auto block = toneBlock();
    const double ioStart = cpuSeconds(ioClock);
    double modeCpu = 0.0;
    auto next = std::chrono::steady_clock::now();
    for (int f = 0; f < frames; ++f) {
      std::this_thread::sleep_until(next);
      const double before = cpuSeconds(CLOCK_THREAD_CPUTIME_ID);
      benchmark::DoNotOptimize(link.mode->demodulate(block));
      modeCpu += cpuSeconds(CLOCK_THREAD_CPUTIME_ID) - before;
      next += blockPeriod;
    }
    while (link.client->bytes() < static_cast<std::size_t>(frames) * frameBytes) std::this_thread::yield();
    const double ioCpu = cpuSeconds(ioClock) - ioStart;
    percent = (modeCpu + ioCpu) / (frames * 512.0 / 48000.0) * 100.0;
    state.counters["modeCpuPercent"] = modeCpu / (frames * 512.0 / 48000.0) * 100.0;
    state.counters["ioThreadCpuPercent"] = ioCpu / (frames * 512.0 / 48000.0) * 100.0;
  }
  state.counters["cpuPercentOfACore"] = percent;
}
BENCHMARK(BM_linkCpuAt48kSps)->Arg(470)->Iterations(1)->Unit(benchmark::kSecond)->UseRealTime();

// The floor: a bare Asio loop on a thread of its own writing frames of the same size at the same
// pace to the same kind of client.
void BM_bareAsioFloorAt48kSps(benchmark::State& state) {
  const int frames = static_cast<int>(state.range(0));
  double percent = 0.0;
  for (auto _ : state) {
    asio::io_context io;
    auto guard = asio::make_work_guard(io);
    std::thread ioThread([&] { io.run(); });
    const int port = vc::test::freePortRun(1);
    tcp::acceptor acceptor(io, tcp::endpoint(asio::ip::make_address_v4("127.0.0.1"), static_cast<unsigned short>(port)));
    tcp::socket socket(io);
    std::promise<void> accepted;
    acceptor.async_accept(socket, [&](const boost::system::error_code&) { accepted.set_value(); });
    reader client(port);
    accepted.get_future().wait();
    const clockid_t ioClock = clockOfThreadRunning(io);
    const double start = cpuSeconds(ioClock);
    double producerCpu = 0.0;
    auto next = std::chrono::steady_clock::now();
    for (int f = 0; f < frames; ++f) {
      std::this_thread::sleep_until(next);
      // The producer's share is counted as the mode's is: building the frame and handing it over.
      const double before = cpuSeconds(CLOCK_THREAD_CPUTIME_ID);
      auto frame = std::make_shared<std::vector<char>>(frameBytes, 'x');
      asio::post(io, [&socket, frame] { asio::async_write(socket, asio::buffer(*frame), [frame](auto, auto) {}); });
      producerCpu += cpuSeconds(CLOCK_THREAD_CPUTIME_ID) - before;
      next += blockPeriod;
    }
    while (client.bytes() < static_cast<std::size_t>(frames) * frameBytes) std::this_thread::yield();
    const double ioCpu = cpuSeconds(ioClock) - start;
    percent = (producerCpu + ioCpu) / (frames * 512.0 / 48000.0) * 100.0;
    state.counters["producerCpuPercent"] = producerCpu / (frames * 512.0 / 48000.0) * 100.0;
    state.counters["ioThreadCpuPercent"] = ioCpu / (frames * 512.0 / 48000.0) * 100.0;
    guard.reset();
    asio::post(io, [&] {
      socket.close();
      acceptor.close();
    });
    ioThread.join();
  }
  state.counters["cpuPercentOfACore"] = percent;
}
BENCHMARK(BM_bareAsioFloorAt48kSps)->Arg(470)->Iterations(1)->Unit(benchmark::kSecond)->UseRealTime();

// Blocks as fast as the mode takes them for one second: the frames that reach the client.
void BM_framesPerSecondAtFullSpeed(benchmark::State& state) {
  double rate = 0.0;
  for (auto _ : state) {
    streamingLink link;
    const auto block = toneBlock();
    const std::size_t before = link.client->bytes();
    const auto start = std::chrono::steady_clock::now();
    while (std::chrono::steady_clock::now() - start < std::chrono::seconds(1))
      benchmark::DoNotOptimize(link.mode->demodulate(block));
    const double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    rate = static_cast<double>(link.client->bytes() - before) / frameBytes / seconds;
  }
  state.counters["framesPerSecond"] = rate;
}
BENCHMARK(BM_framesPerSecondAtFullSpeed)->Iterations(1)->Unit(benchmark::kSecond)->UseRealTime();

}  // namespace

BENCHMARK_MAIN();
