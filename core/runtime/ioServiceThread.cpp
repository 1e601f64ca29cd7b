/*
 * Runs network handlers on one thread at raised priority, which starts with the first call and is
 * joined at static destruction.
 */
#include "runtime/ioServiceThread.h"

#include <optional>
#include <thread>

#include <boost/asio/executor_work_guard.hpp>

#include "platform/threadPriority.h"

namespace vc {

namespace {

struct ioService {
  boost::asio::io_context context;
  // Keeps run() from returning while no operation is pending.
  std::optional<boost::asio::executor_work_guard<boost::asio::io_context::executor_type>> guard;
  std::thread thread;

  ioService() : guard(boost::asio::make_work_guard(context)) {
    platform::proAudioRealtimeRequested();
    thread = std::thread([this] {
      const auto priority = platform::setProAudioPriority();
      context.run();
      platform::revertProAudioPriority(priority);
    });
  }
  ~ioService() {
    // Must precede the join: the guard still counts as work, so run() would not return.
    context.stop();
    if (thread.joinable()) thread.join();
    guard.reset();
  }
};

}  // namespace

boost::asio::io_context& ioServiceThread() {
  // A function-local static: made once even when two servers start at the same time.
  static ioService service;
  return service.context;
}

}  // namespace vc
