// What a benchmark reads of one of the library's threads: its processor time and its context
// switches.
#pragma once

#include <pthread.h>
#include <time.h>

#include <filesystem>
#include <fstream>
#include <string>
#include <thread>
#include <utility>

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
