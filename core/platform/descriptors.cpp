#include "platform/descriptors.h"

#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>

namespace vc::platform {

namespace {

int failed(std::error_code& error) noexcept {
  error = std::error_code(errno, std::system_category());
  return -1;
}

}  // namespace

int openStreamSocket(int family, std::error_code& error) noexcept {
  const int fd = ::socket(family, SOCK_STREAM | SOCK_CLOEXEC, IPPROTO_TCP);
  return fd < 0 ? failed(error) : fd;
}

int acceptConnection(int listening, std::error_code& error) noexcept {
  int fd = -1;
  do {
    fd = ::accept4(listening, nullptr, nullptr, SOCK_CLOEXEC | SOCK_NONBLOCK);
  } while (fd < 0 && errno == EINTR);
  return fd < 0 ? failed(error) : fd;
}

bool acceptMayBeRetried(const std::error_code& error) noexcept {
  if (error.category() != std::system_category()) return false;
  // Linux hands an accept the pending network errors of the new connection as well (its man
  // page asks callers to retry on them, as on EAGAIN); ECONNABORTED and EPROTO are the ones a
  // client that resets at once causes.
  switch (error.value()) {
    case EAGAIN:
#if EWOULDBLOCK != EAGAIN
    case EWOULDBLOCK:
#endif
    case ECONNABORTED:
    case EPROTO:
    case ENETDOWN:
    case ENOPROTOOPT:
    case EHOSTDOWN:
    case ENONET:
    case EHOSTUNREACH:
    case EOPNOTSUPP:
    case ENETUNREACH:
      return true;
    default:
      return false;
  }
}

void closeDescriptor(int descriptor) noexcept {
  if (descriptor >= 0) ::close(descriptor);
}

std::FILE* openFile(const std::string& path, const char* mode) noexcept {
  // "e" is glibc's close-on-exec flag for fopen; modes are a few letters.
  char withCloseOnExec[8] = {};
  std::size_t n = 0;
  while (mode[n] && n + 2 < sizeof withCloseOnExec) {
    withCloseOnExec[n] = mode[n];
    ++n;
  }
  withCloseOnExec[n] = 'e';
  return std::fopen(path.c_str(), withCloseOnExec);
}

}  // namespace vc::platform
