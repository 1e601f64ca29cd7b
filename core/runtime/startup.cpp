#include "runtime/startup.h"

#include <memory>
#include <mutex>
#include <string>
#include <vector>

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

// Pool workers are never joined and may still log while the process's statics are destroyed,
// the logger registry among them: every logger that becomes the default stays alive for good.
void keepAlive(std::shared_ptr<spdlog::logger> logger) {
  static auto* kept = new std::vector<std::shared_ptr<spdlog::logger>>;
  static std::mutex m;
  std::lock_guard<std::mutex> l(m);
  kept->push_back(std::move(logger));
}

// The registry's own first default logger, which serves until initLibrary replaces it.
[[maybe_unused]] const bool firstLoggerKept = (keepAlive(spdlog::default_logger()), true);

}  // namespace

void initLibrary(const char* logPath, int mode) {
  const std::string path = logPath ? logPath : "";
  setDumpFileName(path + ".dump.txt");
  // Throws when the file cannot be opened or "vc" exists already (a second init); the first
  // set-up then stays as it was. Registered as the logging library's factories register theirs,
  // with the global level, pattern and flush level.
  auto logger = std::make_shared<spdlog::logger>("vc", logFileSink(path));
  spdlog::initialize_logger(logger);
  logger->flush_on(spdlog::level::err);
  keepAlive(logger);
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
