#include "radios/extio/hostProcess.h"

#include <chrono>

#include "platform/childProcess.h"

namespace vc::extio {

namespace {

// Longer than the host's own limit for ending after its last command, so a host that is only
// slow ends by itself.
constexpr std::chrono::milliseconds hostGrace{5000};

}  // namespace

std::unique_ptr<hostProgram> hostProgram::start(const std::string& exe, const std::string& key) {
  auto child = platform::childProcess::start(exe, {"Run", key});
  if (!child) return nullptr;
  return std::unique_ptr<hostProgram>(new hostProgram(std::move(child)));
}

hostProgram::hostProgram(std::unique_ptr<platform::childProcess> child) : child_(std::move(child)) {}

hostProgram::~hostProgram() { child_->endAfter(hostGrace); }

}  // namespace vc::extio
