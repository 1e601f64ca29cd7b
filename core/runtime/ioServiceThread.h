// The process-wide network I/O context and its one thread, started on first use.
#pragma once

#include <boost/asio/io_context.hpp>

namespace vc {

boost::asio::io_context& ioServiceThread();

}  // namespace vc
