// Start-up, logging and the dump file.
#pragma once

#include <memory>
#include <string>

namespace vc {

class syncTask;

// Rewrites the dump file with one line, "place text", without a line end.
void debugDump(const char* place, const char* text) noexcept;
std::string dumpFileName();

// The body of the init export: log file, log level, the pool and the global executor.
void initLibrary(const char* logPath, int mode);

// The executor shared by every object of a create export; empty before init.
std::shared_ptr<syncTask> globalSyncTask();

}  // namespace vc
