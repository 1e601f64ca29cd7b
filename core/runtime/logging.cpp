#include "runtime/logging.h"

#include <cerrno>
#include <cstdio>
#include <filesystem>
#include <mutex>

#include <spdlog/sinks/base_sink.h>

#include "platform/descriptors.h"

namespace vc {

namespace {

// The logging library's file sink opens its file so that every program the front end starts
// inherits it; this one opens it close-on-exec and otherwise does what that sink does.
class appendingFileSink final : public spdlog::sinks::base_sink<std::mutex> {
 public:
  explicit appendingFileSink(std::string path) : path_(std::move(path)) {
    std::error_code ignored;
    const auto folder = std::filesystem::path(path_).parent_path();
    if (!folder.empty()) std::filesystem::create_directories(folder, ignored);
    file_ = platform::openFile(path_, "ab");
    if (!file_) fail("Failed opening file ", " for writing");
  }
  ~appendingFileSink() override { std::fclose(file_); }

 protected:
  void sink_it_(const spdlog::details::log_msg& msg) override {
    spdlog::memory_buf_t line;
    formatter_->format(msg, line);
    if (std::fwrite(line.data(), 1, line.size(), file_) != line.size()) fail("Failed writing to file ");
  }
  void flush_() override {
    if (std::fflush(file_) != 0) fail("Failed flush to file ");
  }

 private:
  // The logging library's exception with the system's reason, as its own sink throws it.
  [[noreturn]] void fail(const char* before, const char* after = "") const {
    const int reason = errno;
    spdlog::throw_spdlog_ex(before + path_ + after, reason);
  }

  std::string path_;
  std::FILE* file_ = nullptr;
};

// Never destroyed: worker threads may still write the dump file at exit.
struct dumpFile {
  std::mutex m;
  std::string name = "dump.txt";
};

dumpFile& dump() {
  static auto* d = new dumpFile;
  return *d;
}

}  // namespace

std::string dumpFileName() {
  std::lock_guard<std::mutex> l(dump().m);
  return dump().name;
}

void setDumpFileName(std::string name) {
  std::lock_guard<std::mutex> l(dump().m);
  dump().name = std::move(name);
}

void debugDump(const char* place, const char* text) noexcept {
  try {
    const std::string name = dumpFileName();
    if (FILE* f = platform::openFile(name, "wb")) {
      std::fputs(place ? place : "", f);
      std::fputc(' ', f);
      std::fputs(text ? text : "", f);
      std::fclose(f);
    }
  } catch (...) {
  }
}

std::shared_ptr<spdlog::sinks::sink> logFileSink(const std::string& path) {
  return std::make_shared<appendingFileSink>(path);
}

}  // namespace vc
