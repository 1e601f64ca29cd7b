#include "runtime/repeatLimitedLog.h"

namespace vc {

namespace {

// Appended to a written line when lines were held back before it; the line itself reads as it
// always did, so a search for its text finds every one written.
std::string withCount(const std::string& line, uint64_t held) {
  return held == 0 ? line : fmt::format("{} ({} more not logged)", line, held);
}

// The count left when the call site goes, under the last line written; told apart from a line
// written for a call, so the counts in a log add up.
std::string finalCount(const std::string& line, uint64_t held) {
  return fmt::format("{} ({} more not logged before the end)", line, held);
}

}  // namespace

repeatLimitedLog::repeatLimitedLog(spdlog::level::level_enum level, std::chrono::steady_clock::duration interval, clock now)
    : level_(level), interval_(interval), now_(std::move(now)) {}

repeatLimitedLog::~repeatLimitedLog() {
  if (held_ == 0) return;
  try {
    spdlog::log(level_, "{}", finalCount(lastLine_, held_));
  } catch (...) {
  }
}

std::optional<uint64_t> repeatLimitedLog::take() {
  const auto now = now_();
  std::lock_guard<std::mutex> l(lock_);
  if (written_ && now - lastWritten_ < interval_) {
    ++held_;
    return std::nullopt;
  }
  written_ = true;
  lastWritten_ = now;
  return std::exchange(held_, 0);
}

void repeatLimitedLog::write(const std::string& line, uint64_t held) {
  {
    std::lock_guard<std::mutex> l(lock_);
    lastLine_ = line;
  }
  spdlog::log(level_, "{}", withCount(line, held));
}

}  // namespace vc
