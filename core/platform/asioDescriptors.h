// Asio sockets and acceptors on descriptors the library opens itself (platform/descriptors.h),
// so they are close-on-exec from the moment they exist: Asio's own open and accept make
// descriptors a program started meanwhile would inherit.
#pragma once

#include <system_error>

#include <boost/system/error_code.hpp>

#include "platform/descriptors.h"

namespace vc::platform {

inline boost::system::error_code asioError(const std::error_code& error) {
  return {error.value(), boost::system::system_category()};
}

// Hands fd to an Asio socket or acceptor of that protocol; a descriptor it does not take is
// closed.
template <class AsioSocket, class Protocol>
boost::system::error_code adoptDescriptor(AsioSocket& socket, const Protocol& protocol, int fd) {
  boost::system::error_code ec;
  socket.assign(protocol, fd, ec);
  if (ec) closeDescriptor(fd);
  return ec;
}

// A new TCP socket of the protocol, opened close-on-exec, into an Asio socket or acceptor.
template <class AsioSocket, class Protocol>
boost::system::error_code openCloseOnExec(AsioSocket& socket, const Protocol& protocol) {
  std::error_code error;
  const int fd = openStreamSocket(protocol.family(), error);
  if (fd < 0) return asioError(error);
  return adoptDescriptor(socket, protocol, fd);
}

}  // namespace vc::platform
