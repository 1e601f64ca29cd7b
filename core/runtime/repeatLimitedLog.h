// A log line that a peer (a client on a socket, a radio, a host program, a device) can make the
// library repeat at will: the first is written as it is, then at most one in each interval, and
// that one carries how many were held back since the line before it. Without it one loopback
// client filled the log at megabytes a second, every error line flushed.
//
// Each call site that logs for a peer keeps one of these, in the object that serves the peer, so
// one flooding peer holds back only its own lines.
#pragma once

#include <chrono>
#include <cstdint>
#include <functional>
#include <mutex>
#include <optional>
#include <string>
#include <utility>

#include <spdlog/spdlog.h>

namespace vc {

class repeatLimitedLog {
 public:
  using clock = std::function<std::chrono::steady_clock::time_point()>;
  static constexpr std::chrono::seconds defaultInterval{10};

  explicit repeatLimitedLog(spdlog::level::level_enum level, std::chrono::steady_clock::duration interval = defaultInterval,
                            clock now = [] { return std::chrono::steady_clock::now(); });
  // Lines still held back are counted in one last line, so a flood that stops is not lost.
  ~repeatLimitedLog();
  repeatLimitedLog(const repeatLimitedLog&) = delete;
  repeatLimitedLog& operator=(const repeatLimitedLog&) = delete;

  // Any thread. The text is formatted only when the line is written.
  template <class... Args>
  void operator()(fmt::format_string<Args...> text, Args&&... args) {
    if (const auto held = take()) write(fmt::format(text, std::forward<Args>(args)...), *held);
  }

 private:
  // The number of lines held back since the last one written when this one is to be written;
  // nothing when it is held back too.
  std::optional<uint64_t> take();
  void write(const std::string& line, uint64_t held);

  const spdlog::level::level_enum level_;
  const std::chrono::steady_clock::duration interval_;
  const clock now_;
  std::mutex lock_;
  bool written_ = false;
  std::chrono::steady_clock::time_point lastWritten_{};
  uint64_t held_ = 0;
  std::string lastLine_;
};

}  // namespace vc
