// Peers on the JACK server that tools/test.sh starts: helper programs run as child processes
// (stopped by their own pid) and a lookup of the MIDI sources the server offers.
#pragma once

#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <string>
#include <vector>

#include <RtMidi.h>

extern char** environ;

namespace vc::test {

class childProcess {
 public:
  explicit childProcess(std::vector<std::string> args) {
    std::vector<char*> argv;
    for (auto& a : args) argv.push_back(a.data());
    argv.push_back(nullptr);
    if (posix_spawnp(&pid_, argv[0], nullptr, nullptr, argv.data(), environ) != 0) pid_ = -1;
  }
  childProcess(const childProcess&) = delete;
  childProcess& operator=(const childProcess&) = delete;
  ~childProcess() {
    if (pid_ > 0) {
      kill(pid_, SIGTERM);
      waitpid(pid_, nullptr, 0);
    }
  }
  bool running() const { return pid_ > 0; }

 private:
  pid_t pid_ = -1;
};

inline bool jackMidiSourceExists(const std::string& name) {
  RtMidiIn lister(RtMidi::UNIX_JACK, "vc-test-lister");
  for (unsigned i = 0; i < lister.getPortCount(); ++i)
    if (lister.getPortName(i) == name) return true;
  return false;
}

}  // namespace vc::test
