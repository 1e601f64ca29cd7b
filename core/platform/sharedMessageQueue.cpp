#include "platform/sharedMessageQueue.h"

#include <utility>

#include <boost/date_time/posix_time/posix_time_types.hpp>
#include <boost/interprocess/ipc/message_queue.hpp>
#include <boost/interprocess/permissions.hpp>

namespace vc::platform {

namespace bip = boost::interprocess;

struct sharedMessageQueue::impl {
  // boost 1.74's queue cannot be moved, so it is made in place.
  template <class... Args>
  explicit impl(Args&&... args) : queue(std::forward<Args>(args)...) {}
  bip::message_queue queue;
};

sharedMessageQueue::sharedMessageQueue(std::unique_ptr<impl> i) : impl_(std::move(i)) {}
sharedMessageQueue::~sharedMessageQueue() = default;

std::unique_ptr<sharedMessageQueue> sharedMessageQueue::create(const std::string& name, std::size_t maxMessages,
                                                               std::size_t maxMessageBytes) {
  // Only the user who runs both programs may open the queue.
  bip::permissions ownerOnly;
  ownerOnly.set_permissions(0600);
  return std::unique_ptr<sharedMessageQueue>(new sharedMessageQueue(
      std::make_unique<impl>(bip::create_only, name.c_str(), maxMessages, maxMessageBytes, ownerOnly)));
}

std::unique_ptr<sharedMessageQueue> sharedMessageQueue::open(const std::string& name) {
  return std::unique_ptr<sharedMessageQueue>(new sharedMessageQueue(std::make_unique<impl>(bip::open_only, name.c_str())));
}

std::size_t sharedMessageQueue::maxMessageBytes() const { return impl_->queue.get_max_msg_size(); }

bool sharedMessageQueue::trySend(const void* data, std::size_t bytes, unsigned priority) {
  return impl_->queue.try_send(data, bytes, priority);
}

std::optional<std::size_t> sharedMessageQueue::receiveUntil(void* buffer, std::size_t bufferBytes,
                                                            std::chrono::steady_clock::time_point deadline) {
  // The queue waits against the system clock; the time left is carried over to it.
  const auto left =
      std::chrono::duration_cast<std::chrono::microseconds>(deadline - std::chrono::steady_clock::now()).count();
  const auto until = boost::posix_time::microsec_clock::universal_time() + boost::posix_time::microseconds(left);
  bip::message_queue::size_type received = 0;
  unsigned priority = 0;
  if (!impl_->queue.timed_receive(buffer, bufferBytes, received, priority, until)) return std::nullopt;
  return received;
}

}  // namespace vc::platform
