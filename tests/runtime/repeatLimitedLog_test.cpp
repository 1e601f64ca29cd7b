#include "runtime/repeatLimitedLog.h"

#include <gtest/gtest.h>
#include <spdlog/sinks/ostream_sink.h>

#include <atomic>
#include <chrono>
#include <memory>
#include <regex>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

namespace {

using namespace std::chrono_literals;
using vc::repeatLimitedLog;
using timePoint = std::chrono::steady_clock::time_point;

// The default logger's lines, text only, captured for the test.
struct capturedLog {
  capturedLog() {
    auto logger = std::make_shared<spdlog::logger>("repeat", std::make_shared<spdlog::sinks::ostream_sink_mt>(out));
    logger->set_pattern("%l %v");
    logger->set_level(spdlog::level::trace);
    previous = spdlog::default_logger();
    spdlog::set_default_logger(logger);
  }
  ~capturedLog() { spdlog::set_default_logger(previous); }
  std::vector<std::string> lines() const {
    std::vector<std::string> v;
    std::istringstream in(out.str());
    for (std::string l; std::getline(in, l);) v.push_back(l);
    return v;
  }
  std::ostringstream out;
  std::shared_ptr<spdlog::logger> previous;
};

struct fakeClock {
  timePoint now{};
  repeatLimitedLog::clock fn() {
    return [this] { return now; };
  }
};

TEST(repeatLimitedLog, writesTheFirstLineThenOneAnIntervalWithTheCountHeldBack) {
  capturedLog log;
  fakeClock clock;
  {
    repeatLimitedLog badLength(spdlog::level::err, 10s, clock.fn());
    // (time since the start, calls made then, lines expected in the log after them)
    struct step {
      std::chrono::seconds at;
      int calls;
      std::vector<std::string> lines;
    };
    const std::vector<step> steps = {
        {0s, 1, {"error tcp bad len 0"}},
        {0s, 5, {"error tcp bad len 0"}},
        {9s, 3, {"error tcp bad len 0"}},
        // The interval has passed: the next line goes out with the eight held back before it.
        {10s, 2, {"error tcp bad len 0", "error tcp bad len 9 (8 more not logged)"}},
        // Counted from the line written, not from the first.
        {19s, 1, {"error tcp bad len 0", "error tcp bad len 9 (8 more not logged)"}},
        {20s, 1, {"error tcp bad len 0", "error tcp bad len 9 (8 more not logged)", "error tcp bad len 12 (2 more not logged)"}},
        // After a quiet spell the next line has nothing to report.
        {60s, 1,
         {"error tcp bad len 0", "error tcp bad len 9 (8 more not logged)", "error tcp bad len 12 (2 more not logged)",
          "error tcp bad len 13"}},
        {61s, 4,
         {"error tcp bad len 0", "error tcp bad len 9 (8 more not logged)", "error tcp bad len 12 (2 more not logged)",
          "error tcp bad len 13"}},
    };
    int call = 0;
    for (const step& s : steps) {
      clock.now = timePoint{} + s.at;
      for (int i = 0; i < s.calls; ++i) badLength("tcp bad len {}", call++);
      EXPECT_EQ(log.lines(), s.lines) << "at " << s.at.count() << " s";
    }
  }
  // The four held back when it ended are counted under the last line written.
  ASSERT_EQ(log.lines().size(), 5u);
  EXPECT_EQ(log.lines().back(), "error tcp bad len 13 (4 more not logged before the end)");
}

TEST(repeatLimitedLog, keepsItsLevelAndWritesNoCountWhenNothingWasHeldBack) {
  capturedLog log;
  fakeClock clock;
  {
    repeatLimitedLog refused(spdlog::level::warn, 1s, clock.fn());
    refused("dial {} Hz refused", -1);
    clock.now += 1s;
    refused("dial {} Hz refused", -2);
  }
  EXPECT_EQ(log.lines(), (std::vector<std::string>{"warning dial -1 Hz refused", "warning dial -2 Hz refused"}));
}

// Every call from any thread is either written or counted once in a later line.
TEST(repeatLimitedLog, accountsForEveryCallFromManyThreads) {
  capturedLog log;
  std::atomic<int64_t> ticks{0};
  constexpr int threads = 8;
  constexpr int callsEach = 20000;
  {
    // A clock that moves one microsecond a reading: an interval passes every 50 readings or so.
    repeatLimitedLog line(spdlog::level::err, 50us, [&] { return timePoint{} + std::chrono::microseconds(ticks++); });
    std::vector<std::thread> workers;
    for (int t = 0; t < threads; ++t)
      workers.emplace_back([&] {
        for (int i = 0; i < callsEach; ++i) line("peer line");
      });
    for (auto& w : workers) w.join();
  }
  // A line written for a call stands for itself and the count it carries; the one written at
  // the end for its count only.
  const std::regex counted(R"(error peer line(?: \((\d+) more not logged( before the end)?\))?)");
  int64_t accounted = 0;
  const auto lines = log.lines();
  for (const std::string& l : lines) {
    std::smatch m;
    ASSERT_TRUE(std::regex_match(l, m, counted)) << l;
    accounted += (m[1].matched ? std::stoll(m[1]) : 0) + (m[2].matched ? 0 : 1);
  }
  EXPECT_EQ(accounted, int64_t{threads} * callsEach);
  EXPECT_LT(lines.size(), static_cast<std::size_t>(threads * callsEach / 10));
}

}  // namespace
