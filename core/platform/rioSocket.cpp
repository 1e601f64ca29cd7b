#include "platform/rioSocket.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstring>
#include <ctime>
#include <thread>

#include <spdlog/spdlog.h>

#include "platform/alignedMemory.h"

namespace vc {

namespace {

constexpr int waitMilliseconds = 10;
constexpr int receiveBufferBytes = 0x1000000;
constexpr std::size_t controlBytes = CMSG_SPACE(sizeof(timespec));

int64_t ticks(const timespec& t) { return static_cast<int64_t>(t.tv_sec) * 10000000 + t.tv_nsec / 100; }

// The kernel's receive time stamp of a datagram, or -1 when it carries none.
int64_t arrivalOf(msghdr& h) {
  for (cmsghdr* c = CMSG_FIRSTHDR(&h); c; c = CMSG_NXTHDR(&h, c)) {
    if (c->cmsg_level != SOL_SOCKET || c->cmsg_type != SCM_TIMESTAMPNS) continue;
    timespec t{};
    std::memcpy(&t, CMSG_DATA(c), sizeof t);
    return ticks(t);
  }
  return -1;
}

sockaddr_in ipv4(uint32_t address, uint16_t port) {
  sockaddr_in a{};
  a.sin_family = AF_INET;
  a.sin_port = htons(port);
  a.sin_addr.s_addr = address;
  return a;
}

udpAddress fromSystem(const sockaddr_in& a) { return {a.sin_addr.s_addr, ntohs(a.sin_port)}; }

}  // namespace

struct rioSocket::kernelRecords {
  // The sender of each receive slot, written by the kernel.
  std::vector<sockaddr_in> peers;
  std::vector<mmsghdr> messages;
  std::vector<iovec> vectors;
  std::vector<int32_t> batchSlots;
  std::vector<uint8_t> controls;
};

std::optional<uint32_t> parseIpv4(const std::string& text) {
  in_addr parsed{};
  if (::inet_pton(AF_INET, text.c_str(), &parsed) != 1) return std::nullopt;
  return parsed.s_addr;
}

rioSocket::rioSocket() : kernel_(std::make_unique<kernelRecords>()) {}

rioSocket::~rioSocket() {
  if (fd_ >= 0) ::close(fd_);
  alignedFree(block_);
}

int32_t rioSocket::createSocket() {
  fd_ = ::socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
  if (fd_ < 0) {
    spdlog::error("Rio Invalid socket {}", errno);
    return openNoSocket;
  }
  // A large kernel buffer absorbs bursts while every slot is held by a task; the system may
  // grant less (net.core.rmem_max), which is not an error.
  int size = receiveBufferBytes;
  if (::setsockopt(fd_, SOL_SOCKET, SO_RCVBUF, &size, sizeof size) != 0) spdlog::error("setsockopt 2 {}", errno);
  socklen_t sizeLength = sizeof size;
  if (::getsockopt(fd_, SOL_SOCKET, SO_RCVBUF, &size, &sizeLength) != 0) spdlog::error("setsockopt 3 {}", errno);
  kernelBufferBytes_ = size;
  // Receives block for at most one wait: a wake then costs one system call for its whole batch.
  timeval wait{0, waitMilliseconds * 1000};
  if (::setsockopt(fd_, SOL_SOCKET, SO_RCVTIMEO, &wait, sizeof wait) != 0) spdlog::error("setsockopt 3 {}", errno);
  // Arrival times come with the datagrams, so reading them later (in batches) does not move
  // them; without the option the time of the read stands in.
  int on = 1;
  ::setsockopt(fd_, SOL_SOCKET, SO_TIMESTAMPNS, &on, sizeof on);
  const sockaddr_in any = ipv4(htonl(INADDR_ANY), 0);
  if (::bind(fd_, reinterpret_cast<const sockaddr*>(&any), sizeof any) != 0) spdlog::error("Rio Bind Failure {}", errno);
  return openOk;
}

int32_t rioSocket::setUp(slotLayout slots) {
  receiveCount_ = std::max(slots.receiveCount, 1);
  sendCount_ = slots.sendCount;
  slotSize_ = slots.slotSize;
  const auto bytes = static_cast<std::size_t>(receiveCount_ + sendCount_) * static_cast<std::size_t>(slotSize_);
  block_ = static_cast<uint8_t*>(alignedMalloc(bytes));
  if (!block_) {
    spdlog::error("RIORegisterBuffer {}", ENOMEM);
    return openNoMemory;
  }
  std::memset(block_, 0, bytes);
  receives_.assign(static_cast<std::size_t>(receiveCount_), receiveSlot{});
  sendLengths_.assign(static_cast<std::size_t>(sendCount_), 0);
  results_.clear();
  results_.reserve(static_cast<std::size_t>(receiveCount_));
  resultNext_ = 0;
  posted_.resize(static_cast<std::size_t>(receiveCount_));
  for (int32_t i = 0; i < receiveCount_; ++i) posted_[static_cast<std::size_t>(i)] = i;
  postedCount_ = static_cast<std::size_t>(receiveCount_);
  sendPosition_ = 0;
  kernelRecords& k = *kernel_;
  k.peers.assign(static_cast<std::size_t>(receiveCount_), sockaddr_in{});
  k.messages.assign(static_cast<std::size_t>(receiveCount_), mmsghdr{});
  k.vectors.assign(static_cast<std::size_t>(receiveCount_), iovec{});
  k.batchSlots.assign(static_cast<std::size_t>(receiveCount_), 0);
  k.controls.assign(static_cast<std::size_t>(receiveCount_) * controlBytes, 0);
  lastRead_ = readResult::none;
  return openOk;
}

int32_t rioSocket::openConnected(uint32_t address, uint16_t port, slotLayout slots) {
  peer_ = address;
  peerPort_ = port;
  if (const int32_t r = createSocket(); r != openOk) return r;
  bool connected = true;
  if (const int err = connectPeer(); err != 0) {
    spdlog::error("create rio failed {} {}", address, err);
    connected = false;
  }
  if (const int32_t r = setUp(slots); r != openOk) return r;
  return connected ? openOk : openFailedConnect;
}

int32_t rioSocket::open(uint32_t address, slotLayout slots) {
  peer_ = address;
  if (const int32_t r = createSocket(); r != openOk) return r;
  return setUp(slots);
}

int rioSocket::connectPeer() {
  if (fd_ < 0) return EBADF;
  // 0.0.0.0 would reach the loopback address; an address that was never given is no radio.
  if (peer_ == htonl(INADDR_ANY)) return EDESTADDRREQ;
  const sockaddr_in to = ipv4(peer_, peerPort_);
  if (::connect(fd_, reinterpret_cast<const sockaddr*>(&to), sizeof to) != 0) return errno;
  return 0;
}

int32_t rioSocket::connect() {
  if (const int err = connectPeer(); err != 0) {
    spdlog::error("RIO connect {}", err);
    return -1;
  }
  return 0;
}

int32_t rioSocket::getSendBuffer(int32_t length) {
  if (length > slotSize_ || length < 0) {
    spdlog::error("RIOSend buffer too long {} {}", length, slotSize_);
    return sendTooLong;
  }
  if (sendCount_ == 0) return sendTooLong;
  sendPosition_ = (sendPosition_ + 1) % sendCount_;
  sendLengths_[static_cast<std::size_t>(sendPosition_)] = length;
  return sendPosition_;
}

uint8_t* rioSocket::sendData(int32_t index) noexcept {
  if (index < 0 || index >= sendCount_) return nullptr;
  return block_ + static_cast<std::size_t>(receiveCount_ + index) * static_cast<std::size_t>(slotSize_);
}

int32_t rioSocket::send(int32_t index) {
  const uint8_t* data = sendData(index);
  if (!data || fd_ < 0) return -1;
  if (::send(fd_, data, static_cast<std::size_t>(sendLengths_[static_cast<std::size_t>(index)]), MSG_DONTWAIT) < 0) {
    const int error = errno;
    sendFailed_("RIOSend err {}", error);
    return -1;
  }
  return 0;
}

int32_t rioSocket::sendTo(int32_t index, uint16_t port, int32_t length) {
  const uint8_t* data = sendData(index);
  if (!data || fd_ < 0 || length < 0 || length > slotSize_) return -1;
  sendLengths_[static_cast<std::size_t>(index)] = length;
  const sockaddr_in to = ipv4(peer_, port);
  if (::sendto(fd_, data, static_cast<std::size_t>(length), MSG_DONTWAIT, reinterpret_cast<const sockaddr*>(&to),
               sizeof to) < 0) {
    const int error = errno;
    sendToFailed_("RIOSend {}", error);
    return -1;
  }
  return 0;
}

void rioSocket::postReceive(int32_t index) {
  if (index < 0 || index >= receiveCount_) return;
  receiveSlot& slot = receives_[static_cast<std::size_t>(index)];
  // A slot given back twice would be filled while its first owner still reads it.
  if (slot.state != slotState::held) return;
  slot.state = slotState::posted;
  posted_[postedCount_++] = index;
}

int32_t rioSocket::receiveBatch(int32_t most, bool dontWait) {
  kernelRecords& kr = *kernel_;
  const auto n = std::min({static_cast<std::size_t>(std::max(most, 1)), postedCount_, kr.messages.size()});
  for (std::size_t k = 0; k < n; ++k) {
    const int32_t index = posted_[postedCount_ - 1 - k];
    sockaddr_in& peer = kr.peers[static_cast<std::size_t>(index)];
    kr.batchSlots[k] = index;
    kr.vectors[k].iov_base = block_ + static_cast<std::size_t>(index) * static_cast<std::size_t>(slotSize_);
    kr.vectors[k].iov_len = static_cast<std::size_t>(slotSize_);
    msghdr& h = kr.messages[k].msg_hdr;
    h = msghdr{};
    h.msg_name = &peer;
    h.msg_namelen = sizeof peer;
    h.msg_iov = &kr.vectors[k];
    h.msg_iovlen = 1;
    h.msg_control = kr.controls.data() + k * controlBytes;
    h.msg_controllen = controlBytes;
    kr.messages[k].msg_len = 0;
  }
  // MSG_TRUNC: the length reported is the datagram's, so an oversized one can be told apart.
  // MSG_WAITFORONE: the first datagram is waited for (up to the receive time-out), the rest of
  // the batch is taken only as far as it has arrived.
  const int flags = MSG_TRUNC | (dontWait ? MSG_DONTWAIT : MSG_WAITFORONE);
  const int got = ::recvmmsg(fd_, kr.messages.data(), static_cast<unsigned>(n), flags, nullptr);
  lastRead_ = got <= 0 ? readResult::none : got < static_cast<int>(n) ? readResult::some : readResult::full;
  if (got < 0) {
    // A connected socket reports an earlier ICMP unreachable once; nothing was lost.
    if (errno != EAGAIN && errno != EWOULDBLOCK && errno != ECONNREFUSED && errno != EINTR)
      spdlog::error("RIODequeueCompletion {}", errno);
    return 0;
  }
  // Read only when a datagram came without its stamp.
  int64_t now = 0;
  for (int k = 0; k < got; ++k) {
    mmsghdr& m = kr.messages[static_cast<std::size_t>(k)];
    receiveSlot& slot = receives_[static_cast<std::size_t>(kr.batchSlots[static_cast<std::size_t>(k)])];
    slot.length = static_cast<int32_t>(std::min<unsigned>(m.msg_len, 0x7fffffffU));
    slot.arrival = arrivalOf(m.msg_hdr);
    if (slot.arrival < 0) {
      if (now == 0) {
        timespec t{};
        ::clock_gettime(CLOCK_REALTIME, &t);
        now = ticks(t);
      }
      slot.arrival = now;
    }
    slot.state = slotState::filled;
    results_.push_back(kr.batchSlots[static_cast<std::size_t>(k)]);
  }
  postedCount_ -= static_cast<std::size_t>(got);
  return got;
}

int32_t rioSocket::waitReceive(int32_t mostResults) {
  if (resultNext_ >= results_.size()) {
    results_.clear();
    resultNext_ = 0;
    if (fd_ < 0 || postedCount_ == 0) {
      // Every slot is held: the caller hands some back after this wait.
      ::poll(nullptr, 0, waitMilliseconds);
      return -1;
    }
    int32_t got = 0;
    const int32_t pause = gatherPauseUs_.load(std::memory_order_relaxed);
    if (pause > 0 && lastRead_ != readResult::none) {
      // While packets flow: what a full read left behind is taken at once; otherwise one pause
      // gathers the next batch, and that pause is the whole wait (shorter than a bounded one).
      if (lastRead_ == readResult::full) got = receiveBatch(mostResults, true);
      if (got == 0) {
        std::this_thread::sleep_for(std::chrono::microseconds(pause));
        got = receiveBatch(mostResults, true);
      }
    } else {
      got = receiveBatch(mostResults, false);
    }
    if (got == 0) return -1;
  }
  const int32_t index = results_[resultNext_++];
  receives_[static_cast<std::size_t>(index)].state = slotState::held;
  return index;
}

int32_t rioSocket::gatherPauseFor(double packetsPerSecond, int32_t batch, int32_t mostMicroseconds) const noexcept {
  if (!(packetsPerSecond > 0.0) || batch <= 0 || receiveCount_ <= 0 || slotSize_ <= 0) return 0;
  // A queued datagram costs the kernel its data and a buffer's bookkeeping: counted as two slots.
  const double kernelPackets = static_cast<double>(kernelBufferBytes_) / (2.0 * slotSize_);
  const double packets = std::min({static_cast<double>(batch), receiveCount_ / 2.0, kernelPackets / 2.0});
  const double microseconds = std::min(packets / packetsPerSecond * 1e6, static_cast<double>(mostMicroseconds));
  return std::max(0, static_cast<int32_t>(microseconds));
}

const uint8_t* rioSocket::receiveData(int32_t index) const noexcept {
  if (index < 0 || index >= receiveCount_) return nullptr;
  return block_ + static_cast<std::size_t>(index) * static_cast<std::size_t>(slotSize_);
}

int32_t rioSocket::receiveLength(int32_t index) const noexcept {
  if (index < 0 || index >= receiveCount_) return 0;
  return receives_[static_cast<std::size_t>(index)].length;
}

int64_t rioSocket::receiveTime(int32_t index) const noexcept {
  if (index < 0 || index >= receiveCount_) return 0;
  return receives_[static_cast<std::size_t>(index)].arrival;
}

udpAddress rioSocket::receivePeer(int32_t index) const noexcept {
  if (index < 0 || index >= receiveCount_) return udpAddress{};
  return fromSystem(kernel_->peers[static_cast<std::size_t>(index)]);
}

udpAddress rioSocket::localAddress() const noexcept {
  sockaddr_in a{};
  socklen_t n = sizeof a;
  if (fd_ >= 0) ::getsockname(fd_, reinterpret_cast<sockaddr*>(&a), &n);
  return fromSystem(a);
}

}  // namespace vc
