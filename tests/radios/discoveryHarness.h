// What the discovery tests share: a private temporary folder, the library's log as text, and
// the echo barrier that shows every update queued before it has arrived.
#pragma once

#include <stdlib.h>

#include <filesystem>
#include <stdexcept>
#include <string>

#include <spdlog/spdlog.h>

#include "files.h"
#include "frontend.h"

namespace vc::test {

class tempFolder {
 public:
  tempFolder() {
    std::string pattern = (std::filesystem::temp_directory_path() / "vesta_discovery_XXXXXX").string();
    if (!mkdtemp(pattern.data())) throw std::runtime_error("mkdtemp");
    path_ = pattern;
  }
  tempFolder(const tempFolder&) = delete;
  tempFolder& operator=(const tempFolder&) = delete;
  ~tempFolder() {
    std::error_code ignored;
    std::filesystem::remove_all(path_, ignored);
  }
  const std::string& path() const { return path_; }
  std::string operator/(const std::string& name) const { return path_ + "/" + name; }

 private:
  std::string path_;
};

// The library logs through the process's one spdlog, which writes info lines out only at the
// next error; a test flushes before it reads them.
inline std::string libraryLog(const std::string& path) {
  if (auto logger = spdlog::get("vc")) logger->flush();
  return readFile(path);
}

inline bool contains(const std::string& text, const std::string& what) { return text.find(what) != std::string::npos; }

// Every update that h's executor queued before this call has run once the echo is back.
inline void settle(const Library& lib, void* h) {
  static Recorder<int32_t> echoes;
  static int32_t token = 0;
  const int32_t mine = ++token;
  lib.sym<void(void*, void (*)(int32_t))>("asyncObject_bindEcho")(h, [](int32_t v) { echoes.add(v); });
  lib.sym<void(void*, int32_t)>("asyncObject_Ping")(h, mine);
  if (!lib.pumpUntil([&] {
        for (int32_t v : echoes.items())
          if (v == mine) return true;
        return false;
      }))
    throw std::runtime_error("no echo");
}

}  // namespace vc::test
