#include "radios/sdrplay/SdrplayApi.h"

#include <algorithm>
#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <mutex>
#include <utility>

#include <spdlog/spdlog.h>

#include "chain/Wireless.h"
#include "platform/sharedLibrary.h"
#include "runtime/runLogged.h"

namespace vc {

namespace {

// Process-wide and never reset: numbers are not reused when bindings go.
std::atomic<int32_t> sdrplayLoadCount{1};

// Written by load 1 and read by later loads. Every load runs under the lock, so two first
// loads cannot race and two loads never write the same copy.
struct processPaths {
  std::mutex lock;
  std::string apiPath;
  std::string copyFolder;
};

processPaths& paths() {
  static auto* p = new processPaths;
  return *p;
}

std::string dataFolder() {
  auto root = currentWireless();
  return root ? root->dataFolder() : std::string();
}

// The first four characters of the version printed with six decimals: 3.07 gives "3.07".
std::string versionFolderName(float version) {
  char printed[64];
  std::snprintf(printed, sizeof printed, "%f", static_cast<double>(version));
  std::string text(printed);
  std::replace(text.begin(), text.end(), ',', '.');
  return text.substr(0, 4);
}

// A library loaded by this load and not yet handed to the binding.
class pendingLibrary {
 public:
  pendingLibrary() = default;
  pendingLibrary(const pendingLibrary&) = delete;
  pendingLibrary& operator=(const pendingLibrary&) = delete;
  ~pendingLibrary() { platform::closeSharedLibrary(handle_); }
  void* get() const noexcept { return handle_; }
  void reset(void* handle) noexcept { handle_ = handle; }
  void* release() noexcept { return std::exchange(handle_, nullptr); }

 private:
  void* handle_ = nullptr;
};

// The file that load k loads, or nothing (with its log line). Load 1 takes the installed
// library; every later load a copy of its own, made when missing or different.
std::optional<std::string> fileForLoad(int32_t k, processPaths& shared) {
  if (k == 1) {
    auto installed = sdrplayInstalledApiPath();
    if (!installed) {
      spdlog::info("sdrplay registry key not found");
      return std::nullopt;
    }
    shared.apiPath = *installed;
    return shared.apiPath;
  }
  if (!platform::fileExists(shared.apiPath)) {
    spdlog::info("sdrplay dll not found");
    return std::nullopt;
  }
  // Without a data folder the copy would land at the filesystem root.
  if (shared.copyFolder.empty()) {
    spdlog::error("sdrplay copy folder unknown");
    return std::nullopt;
  }
  std::string copy = shared.copyFolder + "/sdrplay_api_i" + std::to_string(k) + ".dll";
  // A stale or foreign file under the copy's name is replaced, never loaded.
  platform::makePrivateCopy(shared.apiPath, copy);
  return copy;
}

}  // namespace

std::optional<std::string> sdrplayInstalledApiPath() {
  const char* setting = std::getenv(sdrplayApiPathVariable);
  std::string path = setting ? setting : sdrplayDefaultApiPath;
  if (path.empty()) return std::nullopt;
  return path;
}

SdrplayApi::SdrplayApi() { load(); }

SdrplayApi::~SdrplayApi() {
  if (!library_) return;
  sdrplay_api_Close();
  platform::closeSharedLibrary(library_);
}

const char* SdrplayApi::errorText(sdrplay::errorCode error) const noexcept {
  const char* text = sdrplay_api_GetErrorString ? sdrplay_api_GetErrorString(error) : nullptr;
  return text ? text : "";
}

void SdrplayApi::clearEntries() noexcept {
#define VC_SDRPLAY_CLEAR(name, type) name = nullptr;
  VC_SDRPLAY_ENTRIES(VC_SDRPLAY_CLEAR)
#undef VC_SDRPLAY_CLEAR
}

bool SdrplayApi::takeEntries(void* library) noexcept {
  bool all = true;
#define VC_SDRPLAY_TAKE(name, type)                                                      \
  name = reinterpret_cast<sdrplay::type>(platform::sharedLibrarySymbol(library, #name)); \
  all = all && name;
  VC_SDRPLAY_ENTRIES(VC_SDRPLAY_TAKE)
#undef VC_SDRPLAY_TAKE
  return all;
}

void SdrplayApi::load() {
  processPaths& shared = paths();
  std::lock_guard<std::mutex> l(shared.lock);
  const int32_t k = sdrplayLoadCount.fetch_add(1);
  pendingLibrary library;
  bool opened = false;
  runLogged({"sdrplay load error {}", "sdrplay load error"}, nullptr, [&] {
    const auto found = fileForLoad(k, shared);
    if (!found) return;
    const std::string& file = *found;
    if (!platform::fileExists(file)) {
      spdlog::info("sdrplay dll not found {}", file);
      return;
    }
    library.reset(platform::openSharedLibrary(file));
    if (!library.get()) {
      spdlog::error("sdrplay failed to load dll {}", file);
      return;
    }
    if (!takeEntries(library.get())) {
      clearEntries();
      spdlog::error("sdrplay failed to load functions");
      return;
    }
    spdlog::info("sdrplay dll loaded");
    if (const auto err = sdrplay_api_Open(); err != sdrplay::success) {
      spdlog::info("sdrplay_api_Open {}", errorText(err));
      clearEntries();
      return;
    }
    opened = true;
    if (k == 1) {
      float version = 0;
      if (const auto err = sdrplay_api_ApiVersion(&version); err != sdrplay::success) {
        spdlog::error("sdrplay_api_ApiVersion failed {}", errorText(err));
      } else if (const std::string folder = dataFolder(); !folder.empty()) {
        shared.copyFolder = folder + "/sdrplay/ver" + versionFolderName(version);
      }
    }
    library_ = library.release();
  });
  if (!library_) {
    if (opened) sdrplay_api_Close();
    clearEntries();
  }
}

}  // namespace vc
