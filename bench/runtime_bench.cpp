// The executor against a boost.asio strand doing the same work on the same number of threads:
// queued sets end to end (export call to task run), client updates through getUpdates, and the
// wake-up latency of an idle executor. The last two take ours and the strand's turn about in one
// loop, so that the machine's load falls on both alike, and report the ratio of the medians.
#include <benchmark/benchmark.h>

#include <algorithm>
#include <atomic>
#include <condition_variable>
#include <mutex>
#include <cstdlib>
#include <new>
#include <chrono>
#include <functional>
#include <thread>
#include <vector>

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

double median(std::vector<double> v) {
  if (v.empty()) return 0.0;
  std::nth_element(v.begin(), v.begin() + static_cast<std::ptrdiff_t>(v.size() / 2), v.end());
  return v[v.size() / 2];
}

double secondsSince(std::chrono::steady_clock::time_point t) {
  return std::chrono::duration<double>(std::chrono::steady_clock::now() - t).count();
}

// A thread that runs what it is given and returns when it has run: the engine thread that posts
// the updates, the same one for every batch, as a worker is.
class producerThread {
 public:
  producerThread() : thread_([this] { loop(); }) {}
  ~producerThread() {
    run({});
    thread_.join();
  }
  // An empty job ends the thread.
  void run(std::function<void()> job) {
    std::unique_lock<std::mutex> l(m_);
    job_ = std::move(job);
    pending_ = true;
    cv_.notify_all();
    cv_.wait(l, [&] { return !pending_; });
  }

 private:
  void loop() {
    for (;;) {
      std::unique_lock<std::mutex> l(m_);
      cv_.wait(l, [&] { return pending_; });
      const bool end = !job_;
      if (job_) job_();
      pending_ = false;
      cv_.notify_all();
      if (end) return;
    }
  }
  std::mutex m_;
  std::condition_variable cv_;
  std::function<void()> job_;
  bool pending_ = false;
  std::thread thread_;
};

// The drain alone, ours and the strand's in turn: one engine thread posts a batch of updates to
// each (not timed), then the front end's thread runs each batch (timed).
void BM_getUpdatesBesideStrandDrain(benchmark::State& state) {
  ensureInit();
  auto obj = std::make_shared<vc::asyncObject>(vc::globalSyncTask());
  boost::asio::io_context ctx;
  static int64_t sum = 0;
  producerThread producer;
  std::vector<double> ours, strand;
  for (auto _ : state) {
    producer.run([&] {
      for (int i = 0; i < batch; ++i) obj->postUpdate([] { ++sum; });
      for (int i = 0; i < batch; ++i) boost::asio::post(ctx, [] { ++sum; });
    });
    auto t = std::chrono::steady_clock::now();
    vc::clientUpdates::process().run();
    ours.push_back(secondsSince(t));
    t = std::chrono::steady_clock::now();
    ctx.restart();
    ctx.poll();
    strand.push_back(secondsSince(t));
  }
  state.SetItemsProcessed(state.iterations() * batch);
  const double o = median(ours), a = median(strand);
  state.counters["ours_ns_per_update"] = o * 1e9 / batch;
  state.counters["strand_ns_per_update"] = a * 1e9 / batch;
  // At least 1: getUpdates drains as fast as the strand.
  state.counters["speed_over_strand"] = a / o;
}
BENCHMARK(BM_getUpdatesBesideStrandDrain)->UseRealTime()->Iterations(2000);

// From asleep, an executor's set and a strand's post in turn, each after the workers have slept
// 200 us: the time until the task has run.
void BM_idleWakeUpBesideStrand(benchmark::State& state) {
  ensureInit();
  void* h = ValueLabelItem_create();
  auto item = vc::handleAs<vc::ValueLabelItem>(h);
  int32_t v = 0;
  asioPool pool(poolThreads());
  auto strand = boost::asio::make_strand(pool.ctx);
  std::atomic<int32_t> posted{0};
  int32_t w = 0;
  std::vector<double> ours, theirs;
  const auto asleep = [] { std::this_thread::sleep_for(std::chrono::microseconds(200)); };
  for (auto _ : state) {
    while (!item->executor()->idle()) {
    }
    asleep();
    auto t = std::chrono::steady_clock::now();
    ValueLabelItem_setValue(h, ++v);
    while (item->Value.get() != v) {
    }
    ours.push_back(secondsSince(t));
    asleep();
    t = std::chrono::steady_clock::now();
    boost::asio::post(strand, [&posted, x = ++w] { posted.store(x); });
    while (posted.load() != w) {
    }
    theirs.push_back(secondsSince(t));
  }
  const double o = median(ours), a = median(theirs);
  state.counters["ours_us_median"] = o * 1e6;
  state.counters["strand_us_median"] = a * 1e6;
  // At most 1.2: an idle executor wakes nearly as fast as a strand.
  state.counters["ours_over_strand"] = o / a;
}
BENCHMARK(BM_idleWakeUpBesideStrand)->UseRealTime()->Iterations(2000);

}  // namespace

BENCHMARK_MAIN();
