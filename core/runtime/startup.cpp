#include "runtime/startup.h"

#include <mutex>
#include <string>

#include <spdlog/sinks/basic_file_sink.h>
#include <spdlog/spdlog.h>

#include "platform/hardwareThreads.h"
#include "runtime/logging.h"
#include "runtime/syncTask.h"
#include "runtime/vothreadPool.h"

namespace vc {

namespace {

// Never destroyed: worker threads may still run at exit.
struct globalExecutor {
  std::mutex m;
  std::shared_ptr<syncTask> executor;
};

globalExecutor& global() {
  static auto* g = new globalExecutor;
  return *g;
}

}  // namespace

void initLibrary(const char* logPath, int mode) {
  const std::string path = logPath ? logPath : "";
  setDumpFileName(path + ".dump.txt");
  // Throws when "vc" exists already (a second init) or the file cannot be opened; the first
  // set-up then stays as it was.
  auto logger = spdlog::basic_logger_mt("vc", path, false);
  logger->flush_on(spdlog::level::err);
  spdlog::set_default_logger(logger);
  spdlog::set_level(mode == 1 ? spdlog::level::info : spdlog::level::err);

  globalPool = new vothreadPool(platform::hardwareThreads());
  auto exec = makeSyncTask(globalPool);
  std::lock_guard<std::mutex> l(global().m);
  global().executor = std::move(exec);
}

std::shared_ptr<syncTask> globalSyncTask() {
  std::lock_guard<std::mutex> l(global().m);
  return global().executor;
}

}  // namespace vc
