// The executor against a boost.asio strand doing the same work on the same number of threads:
// queued sets end to end (export call to task run), client updates through getUpdates, and the
// wake-up latency of an idle executor.
#include <benchmark/benchmark.h>

#include <atomic>
#include <cstdlib>
#include <new>
#include <chrono>
#include <thread>

#include <boost/asio/io_context.hpp>
#include <boost/asio/executor_work_guard.hpp>
#include <boost/asio/post.hpp>
#include <boost/asio/strand.hpp>

#include "runtime/ValueLabelItem.h"
#include "runtime/apiHandle.h"
#include "runtime/clientUpdates.h"
#include "runtime/startup.h"
#include "runtime/vothreadPool.h"

extern "C" void* ValueLabelItem_create();
extern "C" void ValueLabelItem_setValue(void*, int32_t);

#include "allocationCounter.h"

namespace {

void ensureInit() {
  static bool done = [] {
    vc::initLibrary("/tmp/vestacore_bench.log", 0);
    return true;
  }();
  (void)done;
}

unsigned poolThreads() { return vc::vothreadPool::workerCount(std::thread::hardware_concurrency()); }

struct asioPool {
  boost::asio::io_context ctx;
  boost::asio::executor_work_guard<boost::asio::io_context::executor_type> guard{ctx.get_executor()};
  std::vector<std::thread> threads;
  explicit asioPool(unsigned n) {
    for (unsigned i = 0; i < n; ++i) threads.emplace_back([this] { ctx.run(); });
  }
  ~asioPool() {
    guard.reset();
    ctx.stop();
    for (auto& t : threads) t.join();
  }
};

constexpr int batch = 1000;  // stays below the 1024-slot ring

void BM_executorQueuedSets(benchmark::State& state) {
  ensureInit();
  void* h = ValueLabelItem_create();
  auto item = vc::handleAs<vc::ValueLabelItem>(h);
  int32_t v = 0;
  for (int i = 0; i < batch; ++i) ValueLabelItem_setValue(h, ++v);  // warm the queues up
  while (item->Value.get() != v) {}
  const long before = allocations.load();
  for (auto _ : state) {
    for (int i = 0; i < batch; ++i) ValueLabelItem_setValue(h, ++v);
    while (item->Value.get() != v) {}
  }
  state.SetItemsProcessed(state.iterations() * batch);
  state.counters["allocs_per_set"] =
      static_cast<double>(allocations.load() - before) / static_cast<double>(state.iterations() * batch);
}
BENCHMARK(BM_executorQueuedSets)->UseRealTime();

void BM_strandQueuedSets(benchmark::State& state) {
  asioPool pool(poolThreads());
  auto strand = boost::asio::make_strand(pool.ctx);
  auto item = std::make_shared<std::atomic<int32_t>>(0);
  int32_t v = 0;
  const long before = allocations.load();
  for (auto _ : state) {
    for (int i = 0; i < batch; ++i) boost::asio::post(strand, [item, x = ++v] { item->store(x, std::memory_order_relaxed); });
    while (item->load() != v) {}
  }
  state.SetItemsProcessed(state.iterations() * batch);
  state.counters["allocs_per_set"] =
      static_cast<double>(allocations.load() - before) / static_cast<double>(state.iterations() * batch);
}
BENCHMARK(BM_strandQueuedSets)->UseRealTime();

void BM_clientUpdatesThroughGetUpdates(benchmark::State& state) {
  ensureInit();
  auto obj = std::make_shared<vc::asyncObject>(vc::globalSyncTask());
  static int64_t sum = 0;
  for (auto _ : state) {
    std::thread producer([&] {
      for (int i = 0; i < batch; ++i) obj->postUpdate([] { ++sum; });
    });
    producer.join();
    vc::clientUpdates::process().run();
  }
  state.SetItemsProcessed(state.iterations() * batch);
}
BENCHMARK(BM_clientUpdatesThroughGetUpdates)->UseRealTime();

void BM_strandClientUpdates(benchmark::State& state) {
  boost::asio::io_context ctx;  // the front end's thread drains it
  static int64_t sum = 0;
  for (auto _ : state) {
    std::thread producer([&] {
      for (int i = 0; i < batch; ++i) boost::asio::post(ctx, [] { ++sum; });
    });
    producer.join();
    ctx.restart();
    ctx.poll();
  }
  state.SetItemsProcessed(state.iterations() * batch);
}
BENCHMARK(BM_strandClientUpdates)->UseRealTime();

void BM_executorIdleWakeUp(benchmark::State& state) {
  ensureInit();
  void* h = ValueLabelItem_create();
  auto item = vc::handleAs<vc::ValueLabelItem>(h);
  int32_t v = 0;
  for (auto _ : state) {
    ValueLabelItem_setValue(h, ++v);
    while (item->Value.get() != v) {}
    state.PauseTiming();
    while (!item->executor()->idle()) {}
    std::this_thread::sleep_for(std::chrono::microseconds(200));  // let the workers go to sleep
    state.ResumeTiming();
  }
}
BENCHMARK(BM_executorIdleWakeUp)->UseRealTime()->Iterations(2000);

void BM_strandIdleWakeUp(benchmark::State& state) {
  asioPool pool(poolThreads());
  auto strand = boost::asio::make_strand(pool.ctx);
  std::atomic<int32_t> item{0};
  int32_t v = 0;
  for (auto _ : state) {
    boost::asio::post(strand, [&item, x = ++v] { item.store(x); });
    while (item.load() != v) {}
    state.PauseTiming();
    std::this_thread::sleep_for(std::chrono::microseconds(200));
    state.ResumeTiming();
  }
}
BENCHMARK(BM_strandIdleWakeUp)->UseRealTime()->Iterations(2000);

}  // namespace

BENCHMARK_MAIN();
