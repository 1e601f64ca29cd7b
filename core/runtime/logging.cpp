#include "runtime/logging.h"

#include <cstdio>
#include <mutex>

#include <spdlog/sinks/basic_file_sink.h>
#include <spdlog/spdlog.h>

#include "platform/hardwareThreads.h"
#include "runtime/syncTask.h"
#include "runtime/vothreadPool.h"

namespace vc {

namespace {

// Process-lifetime state is never destroyed: worker threads may still run at exit.
struct startupState {
  std::mutex m;
  std::string dumpFileName = "dump.txt";
  std::shared_ptr<syncTask> globalSyncTask;
};

startupState& state() {
  static auto* s = new startupState;
  return *s;
}

}  // namespace

std::string dumpFileName() {
  std::lock_guard<std::mutex> l(state().m);
  return state().dumpFileName;
}

void debugDump(const char* place, const char* text) noexcept {
  try {
    const std::string name = dumpFileName();
    if (FILE* f = std::fopen(name.c_str(), "wb")) {
      std::fputs(place ? place : "", f);
      std::fputc(' ', f);
      std::fputs(text ? text : "", f);
      std::fclose(f);
    }
  } catch (...) {
  }
}

void initLibrary(const char* logPath, int mode) {
  const std::string path = logPath ? logPath : "";
  {
    std::lock_guard<std::mutex> l(state().m);
    state().dumpFileName = path + ".dump.txt";
  }
  // Throws when "vc" exists already (a second init) or the file cannot be opened; the first
  // set-up then stays as it was.
  auto logger = spdlog::basic_logger_mt("vc", path, false);
  logger->flush_on(spdlog::level::err);
  spdlog::set_default_logger(logger);
  spdlog::set_level(mode == 1 ? spdlog::level::info : spdlog::level::err);

  globalPool = new vothreadPool(platform::hardwareThreads());
  auto exec = makeSyncTask(globalPool);
  std::lock_guard<std::mutex> l(state().m);
  state().globalSyncTask = std::move(exec);
}

std::shared_ptr<syncTask> globalSyncTask() {
  std::lock_guard<std::mutex> l(state().m);
  return state().globalSyncTask;
}

}  // namespace vc
