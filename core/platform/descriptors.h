// Descriptors the library opens for itself. Each is close-on-exec from the moment it exists: the
// front end may start a program on any thread at any time, and a program that inherited, say, a
// MultiPSK port would hold it after the mode has gone (the port accepts and never answers, and
// the next mode has to move to another). Setting the flag after the open would leave a moment in
// which a start on another thread still takes the descriptor along.
#pragma once

#include <cstdio>
#include <memory>
#include <string>
#include <system_error>

namespace vc::platform {

// A new TCP socket of the address family given (the value a socket address carries); -1 with
// the reason in error.
int openStreamSocket(int family, std::error_code& error) noexcept;

// The next connection waiting on a listening socket, non-blocking; -1 with the reason in error.
int acceptConnection(int listening, std::error_code& error) noexcept;

// Failures of an accept that only mean "nothing to take now": no connection waiting, or one that
// went away before it was taken. The listening socket is waited on again.
bool acceptMayBeRetried(const std::error_code& error) noexcept;

void closeDescriptor(int descriptor) noexcept;

// std::fopen with the same mode; null with errno set when the file cannot be opened.
std::FILE* openFile(const std::string& path, const char* mode) noexcept;

struct closeFile {
  void operator()(std::FILE* f) const noexcept { std::fclose(f); }
};
// A file of openFile's that is closed when it goes.
using ownedFile = std::unique_ptr<std::FILE, closeFile>;

}  // namespace vc::platform
