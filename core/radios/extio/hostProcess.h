// Starting the ExtIO host program for the bridge radio.
#pragma once

#include <memory>
#include <string>

namespace vc::platform {
class childProcess;
}

namespace vc::extio {

// The host program of one start of the bridge. A driver that hangs can keep a host from ending,
// so when the bridge lets go of it, the host has a few seconds to end by itself and is then
// killed; either way it is reaped.
class hostProgram {
 public:
  // Starts exe directly (no shell) with the two arguments "Run" and key. Its standard output goes
  // to /dev/null, its standard error is the library's, and no other descriptor of the library is
  // inherited. Nothing when exe cannot be started.
  static std::unique_ptr<hostProgram> start(const std::string& exe, const std::string& key);
  ~hostProgram();
  hostProgram(const hostProgram&) = delete;
  hostProgram& operator=(const hostProgram&) = delete;

 private:
  explicit hostProgram(std::unique_ptr<platform::childProcess> child);
  std::unique_ptr<platform::childProcess> child_;
};

}  // namespace vc::extio
