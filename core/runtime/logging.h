// Logging and the dump file.
#pragma once

#include <string>

namespace vc {

// Rewrites the dump file with one line, "place text", without a line end.
void debugDump(const char* place, const char* text) noexcept;
std::string dumpFileName();
// Set by init: the log path followed by ".dump.txt"; "dump.txt" until then.
void setDumpFileName(std::string name);

}  // namespace vc
