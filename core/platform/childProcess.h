// Starting other programs.
#pragma once

#include <string>
#include <vector>

namespace vc::platform {

// Starts program directly (no shell) with arguments after its own name. Its standard output goes
// to /dev/null, its standard error is this process's, and no other descriptor of this process is
// inherited. A detached thread reaps the child whenever it ends. False when program cannot be
// started.
bool startDetachedChild(const std::string& program, const std::vector<std::string>& arguments);

}  // namespace vc::platform
