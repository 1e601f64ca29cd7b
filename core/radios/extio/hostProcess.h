// Starting the ExtIO host program for the bridge radio.
#pragma once

#include <string>

namespace vc::extio {

// Starts exe directly (no shell) with the two arguments "Run" and key. Its standard output goes to
// /dev/null, its standard error is the library's, and no other descriptor of the library is
// inherited. A detached thread reaps the child whenever it ends. False when exe cannot be started.
bool startHostProgram(const std::string& exe, const std::string& key);

}  // namespace vc::extio
