// What a benchmark reads of one of the library's threads: its processor time and its context
// switches.
#pragma once

#include <pthread.h>
#include <sys/types.h>
#include <time.h>

#include <filesystem>
#include <fstream>
#include <functional>
#include <set>
#include <string>
#include <thread>
#include <utility>
#include <vector>

// Seconds of processor time the thread has used; 0 when it cannot be read.
inline double threadCpuSeconds(std::thread& t) {
  clockid_t clock{};
  if (pthread_getcpuclockid(t.native_handle(), &clock) != 0) return 0.0;
  timespec ts{};
  clock_gettime(clock, &ts);
  return static_cast<double>(ts.tv_sec) + static_cast<double>(ts.tv_nsec) * 1e-9;
}

// Context switches of the thread named `name`: voluntary (its wake-ups) and involuntary (its
// preemptions); -1 when there is no such thread.
inline std::pair<double, double> threadSwitches(const std::string& name) {
  for (const auto& task : std::filesystem::directory_iterator("/proc/self/task")) {
    std::ifstream comm(task.path() / "comm");
    std::string line;
    if (!std::getline(comm, line) || line != name) continue;
    std::ifstream status(task.path() / "status");
    std::pair<double, double> counts{0, 0};
    while (std::getline(status, line)) {
      const double value = line.find("ctxt_switches:") != std::string::npos ? std::stod(line.substr(line.find(':') + 1)) : 0;
      if (line.starts_with("voluntary_ctxt_switches:")) counts.first = value;
      if (line.starts_with("nonvoluntary_ctxt_switches:")) counts.second = value;
    }
    return counts;
  }
  return {-1, -1};
}

// Voluntary context switches (wake-ups) of the threads together, by their ids; a thread that has
// gone counts nothing.
inline double threadsWakeUps(const std::vector<pid_t>& ids) {
  double sum = 0.0;
  for (pid_t id : ids) {
    std::ifstream status("/proc/self/task/" + std::to_string(id) + "/status");
    std::string line;
    while (std::getline(status, line))
      if (line.starts_with("voluntary_ctxt_switches:")) sum += std::stod(line.substr(line.find(':') + 1));
  }
  return sum;
}

// The ids of this process's threads now.
inline std::set<pid_t> processThreads() {
  std::set<pid_t> ids;
  for (const auto& task : std::filesystem::directory_iterator("/proc/self/task"))
    ids.insert(static_cast<pid_t>(std::stoi(task.path().filename().string())));
  return ids;
}

// The threads that f starts and that are still running when it returns (the pool's workers, for
// the library's start-up).
inline std::vector<pid_t> threadsStartedBy(const std::function<void()>& f) {
  const auto before = processThreads();
  f();
  std::vector<pid_t> started;
  for (pid_t id : processThreads())
    if (!before.count(id)) started.push_back(id);
  return started;
}

// Seconds of processor time the threads have used together, by their ids (the kernel's
// per-thread clock, in nanoseconds, not /proc's ticks): 0 for a thread that has gone.
inline double threadsCpuSeconds(const std::vector<pid_t>& ids) {
  double sum = 0.0;
  for (pid_t id : ids) {
    // The kernel's encoding of a thread's scheduler clock.
    const auto clock = static_cast<clockid_t>((~static_cast<unsigned>(id) << 3) | 6u);
    timespec ts{};
    if (clock_gettime(clock, &ts) == 0) sum += static_cast<double>(ts.tv_sec) + static_cast<double>(ts.tv_nsec) * 1e-9;
  }
  return sum;
}
