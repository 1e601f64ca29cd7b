/*
 * Loads a driver library into a table of entry points, and works out the user's Documents folder.
 * Loading succeeds once the library opens, whatever it exports, so callers test an entry for null
 * before using it. The folder search goes from the environment to the XDG user-dirs file and then
 * to a default under the home folder, stopping at the first that gives a path.
 */
#include "extioDriver.h"

#include <dlfcn.h>
#include <pwd.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <string_view>
#include <vector>

namespace vc::extio_host {

namespace {

template <class Fn>
void lookUp(void* module, const char* name, Fn& entry) {
  // dlsym gives null for a missing name, which leaves the entry null. The cast takes its type from
  // the table's field, so nothing checks it against the driver's real signature.
  entry = reinterpret_cast<Fn>(dlsym(module, name));
}

std::string environmentText(const char* name) {
  const char* v = std::getenv(name);
  return v ? std::string(v) : std::string();
}

bool homeFolder(std::string& home, int& failureCode) {
  home = environmentText("HOME");
  if (!home.empty()) return true;
  // getpwuid_r puts the entry's strings in this buffer, so pw_dir is copied into home before it
  // goes away.
  std::vector<char> buffer(16384);
  passwd entry{};
  passwd* found = nullptr;
  const int rc = getpwuid_r(getuid(), &entry, buffer.data(), buffer.size(), &found);
  if (rc != 0 || !found || !found->pw_dir || !*found->pw_dir) {
    // A lookup that finds no user can still return 0, so ENOENT stands in to keep the code
    // nonzero.
    failureCode = rc != 0 ? rc : ENOENT;
    return false;
  }
  home = found->pw_dir;
  return true;
}

// The XDG_DOCUMENTS_DIR line of user-dirs.dirs: a quoted absolute path or one under "$HOME/".
std::string userDirsDocuments(const std::string& home) {
  std::string config = environmentText("XDG_CONFIG_HOME");
  if (config.empty() || config.front() != '/') config = home + "/.config";
  std::ifstream file(config + "/user-dirs.dirs");
  constexpr std::string_view prefix = "XDG_DOCUMENTS_DIR=\"";
  for (std::string line; std::getline(file, line);) {
    if (line.rfind(prefix, 0) != 0) continue;
    const std::size_t end = line.find('"', prefix.size());
    if (end == std::string::npos) continue;
    std::string value = line.substr(prefix.size(), end - prefix.size());
    // Cuts the five characters of "$HOME" and keeps the slash: with home "/home/u", "$HOME/Docs"
    // becomes "/home/u/Docs".
    if (value.rfind("$HOME", 0) == 0) value = home + value.substr(5);
    if (!value.empty() && value.front() == '/') return value;
  }
  return {};
}

}  // namespace

bool loadExtIo(const std::string& path, extIoTable& t) {
  // RTLD_NOW makes an unresolved function fail here instead of at its first call; RTLD_LOCAL keeps
  // the driver's symbols from resolving those of libraries loaded later.
  void* module = dlopen(path.c_str(), RTLD_NOW | RTLD_LOCAL);
  if (!module) {
    std::printf("failed to load dll%s\r\n", path.c_str());
    return false;
  }
  std::fputs("dll loaded\r\n", stdout);
  t = extIoTable{};
  t.module = module;
  lookUp(module, "InitHW", t.InitHW);
  lookUp(module, "OpenHW", t.OpenHW);
  lookUp(module, "StartHW", t.StartHW);
  lookUp(module, "StopHW", t.StopHW);
  lookUp(module, "CloseHW", t.CloseHW);
  lookUp(module, "SetHWLO", t.SetHWLO);
  lookUp(module, "SetCallback", t.SetCallback);
  lookUp(module, "GetHWSR", t.GetHWSR);
  lookUp(module, "GetTune", t.GetTune);
  lookUp(module, "ShowGUI", t.ShowGUI);
  lookUp(module, "HideGUI", t.HideGUI);
  lookUp(module, "SetHWLO64", t.SetHWLO64);
  lookUp(module, "StartHW64", t.StartHW64);
  lookUp(module, "GetAttenuators", t.GetAttenuators);
  lookUp(module, "GetActualAttIdx", t.GetActualAttIdx);
  lookUp(module, "SetAttenuator", t.SetAttenuator);
  lookUp(module, "ExtIoGetSetting", t.ExtIoGetSetting);
  lookUp(module, "ExtIoSetSetting", t.ExtIoSetSetting);
  lookUp(module, "SwitchGUI", t.SwitchGUI);
  return true;
}

// Clearing the table drops pointers into the unloaded code and makes a second call harmless.
void unloadExtIo(extIoTable& t) {
  if (t.module) dlclose(t.module);
  t = extIoTable{};
}

bool documentsFolder(std::string& folder, int& failureCode) {
  folder = environmentText("XDG_DOCUMENTS_DIR");
  if (!folder.empty()) return true;
  std::string home;
  if (!homeFolder(home, failureCode)) return false;
  folder = userDirsDocuments(home);
  if (folder.empty()) folder = home + "/Documents";
  return true;
}

bool looksLikeDriver(const std::string& name) {
  if (name.size() < 6) return false;
  if (name.rfind("ExtIO_", 0) != 0 && name.rfind("extio_", 0) != 0) return false;
  // The suffix may follow, so "ExtIO_a.dll.so" passes, while "ExtIO_" alone meets the length and
  // prefix tests but fails here.
  return name.find(".dll") != std::string::npos;
}

}  // namespace vc::extio_host
