// Starting other programs.
#pragma once

#include <chrono>
#include <memory>
#include <string>
#include <vector>

namespace vc::platform {

// A program started directly (no shell) with arguments after its own name. Its standard output
// goes to /dev/null, its standard error is this process's, and no other descriptor of this
// process is inherited. A thread of this process reaps the child whenever it ends, so it never
// stays a zombie; destroying the object leaves the child running.
class childProcess {
 public:
  // Nothing when program cannot be started.
  static std::unique_ptr<childProcess> start(const std::string& program, const std::vector<std::string>& arguments);
  ~childProcess();
  childProcess(const childProcess&) = delete;
  childProcess& operator=(const childProcess&) = delete;

  int pid() const noexcept;
  // Gives the child grace to end by itself and kills it when it is still running after that;
  // returns at once.
  void endAfter(std::chrono::milliseconds grace);

 struct state;

 private:
  explicit childProcess(std::shared_ptr<state> s);
  std::shared_ptr<state> state_;
};

// Starts program as childProcess::start does and lets it run as long as it likes. False when
// program cannot be started.
bool startDetachedChild(const std::string& program, const std::vector<std::string>& arguments);

}  // namespace vc::platform
