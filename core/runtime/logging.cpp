#include "runtime/logging.h"

#include <cstdio>
#include <mutex>

namespace vc {

namespace {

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
    if (FILE* f = std::fopen(name.c_str(), "wb")) {
      std::fputs(place ? place : "", f);
      std::fputc(' ', f);
      std::fputs(text ? text : "", f);
      std::fclose(f);
    }
  } catch (...) {
  }
}

}  // namespace vc
