// Library start-up: the body of the init export and the executor the create exports use.
#pragma once

#include <memory>

namespace vc {

class syncTask;

// Log file, log level, the pool and the global executor.
void initLibrary(const char* logPath, int mode);

// The executor shared by every object of a create export; empty before init.
std::shared_ptr<syncTask> globalSyncTask();

}  // namespace vc
