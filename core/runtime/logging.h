// Logging and the dump file.
#pragma once

#include <memory>
#include <string>

#include <spdlog/sinks/sink.h>

namespace vc {

// The library's log file: lines appended to path (its folder made when missing), written under
// one lock, as the logging library's own file sink writes them. Throws the logging library's
// exception when the file cannot be opened.
std::shared_ptr<spdlog::sinks::sink> logFileSink(const std::string& path);

// Rewrites the dump file with one line, "place text", without a line end.
void debugDump(const char* place, const char* text) noexcept;
std::string dumpFileName();
// Set by init: the log path followed by ".dump.txt"; "dump.txt" until then.
void setDumpFileName(std::string name);

}  // namespace vc
