// `rioSocket`: a UDP socket with its packet memory cut into fixed receive and send slots that
// callers name by index. A received packet stays in its slot until the caller hands the index
// back with postReceive; a send buffer is taken as an index, filled in place and sent by index.
// All slots live in one block allocated once; nothing is allocated or copied per packet.
//
// Two set-ups: connected (one peer address and port; the kernel drops datagrams from anyone
// else) and unconnected (every slot records its own peer address).
//
// Threads: one thread waits, takes results and re-posts receive slots (waitReceive,
// postReceive, receive accessors). getSendBuffer is called by one thread at a time (the radio's
// executor); send and sendTo may run on that thread or on the waiting one.
#pragma once

#include <atomic>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "runtime/repeatLimitedLog.h"

namespace vc {

// An IPv4 peer: the address in network order (as the set-ups take it), the port in host order.
struct udpAddress {
  uint32_t address = 0;
  uint16_t port = 0;
};

// The address of dotted IPv4 text, in network order; nothing for any other text.
std::optional<uint32_t> parseIpv4(const std::string& text);

class rioSocket {
 public:
  // How many slots of each kind a set-up makes, all of slotSize bytes.
  struct slotLayout {
    int32_t receiveCount = 0;
    int32_t sendCount = 0;
    int32_t slotSize = 0;
  };
  // Results of the set-ups.
  static constexpr int32_t openOk = 0;
  static constexpr int32_t openNoSocket = -1;
  static constexpr int32_t openNoMemory = -3;
  static constexpr int32_t openFailedConnect = -6;
  // Result of getSendBuffer for a length above the slot size.
  static constexpr int32_t sendTooLong = -2;

  rioSocket();
  rioSocket(const rioSocket&) = delete;
  rioSocket& operator=(const rioSocket&) = delete;
  ~rioSocket();

  // Connected set-up towards address (IPv4, network order) and port, every receive slot posted
  // (at least one). Returns openFailedConnect when the connect failed (address 0.0.0.0 counts as
  // a failure: Linux would make it the loopback address); the slots are set up all the same and
  // connect() may be tried again.
  int32_t openConnected(uint32_t address, uint16_t port, slotLayout slots);
  // Unconnected set-up; the peer for sendTo is address. 0 or a negative code.
  int32_t open(uint32_t address, slotLayout slots);
  // Connects again to the peer of openConnected; 0, or -1 (logged "RIO connect {}").
  int32_t connect();
  bool isOpen() const noexcept { return fd_ >= 0; }

  // The next send slot, its length set; sendTooLong (logged) when length exceeds the slot
  // size. Slots are handed out in a cycle (the first is 1); a slot comes round again after
  // sendCount calls.
  int32_t getSendBuffer(int32_t length);
  uint8_t* sendData(int32_t index) noexcept;
  // Sends the slot to the connected peer; 0 or -1 (logged).
  int32_t send(int32_t index);
  // Sends length bytes of the slot to the peer address at port; 0 or -1 (logged).
  int32_t sendTo(int32_t index, uint16_t port, int32_t length);

  // Hands a receive slot back; a slot that is not held by the caller is ignored.
  void postReceive(int32_t index);
  // The index of the next filled receive slot, or -1 when none arrived within about 10 ms.
  // At most mostResults datagrams are taken from the socket per system call.
  int32_t waitReceive(int32_t mostResults);
  // Whether waitReceive holds filled slots of the last read that it has not handed out yet.
  bool resultsPending() const noexcept { return resultNext_ < results_.size(); }
  // A pause before each read that follows one which took packets and emptied the kernel's
  // queue, so that one wake-up takes the packets of the whole pause (0, the default: none). It
  // delays a packet by at most the pause; a read after a pause does not wait further, so no call
  // waits longer than about 10 ms. Any thread may set it; the waiting thread takes it at its
  // next pause.
  void setGatherPause(int32_t microseconds) noexcept { gatherPauseUs_.store(microseconds, std::memory_order_relaxed); }
  // The pause for a stream of packetsPerSecond datagrams: the time `batch` of them take, at most
  // mostMicroseconds, and at most the time half the receive slots or half the kernel's receive
  // buffer take to fill, so that a pause never runs the stream out of room. 0 without a stream
  // or before a set-up.
  int32_t gatherPauseFor(double packetsPerSecond, int32_t batch, int32_t mostMicroseconds) const noexcept;

  // A received slot's bytes: min(receiveLength, slot size) of them are valid.
  const uint8_t* receiveData(int32_t index) const noexcept;
  // The datagram's length as it arrived, also when it was longer than the slot.
  int32_t receiveLength(int32_t index) const noexcept;
  // When the kernel took the datagram in: system time in 100 ns ticks since the epoch, not
  // moved by the gather pause or by the time the slot waited to be handed out.
  int64_t receiveTime(int32_t index) const noexcept;
  // The sender of a received slot.
  udpAddress receivePeer(int32_t index) const noexcept;
  // This socket's own address (the port the peer sees).
  udpAddress localAddress() const noexcept;

  int32_t receiveCount() const noexcept { return receiveCount_; }
  int32_t sendCount() const noexcept { return sendCount_; }
  int32_t slotSize() const noexcept { return slotSize_; }

 private:
  enum class slotState : uint8_t { posted, filled, held };
  struct receiveSlot {
    int32_t length = 0;
    int64_t arrival = 0;
    slotState state = slotState::posted;
  };
  // What the system calls fill and read, in the system's own types.
  struct kernelRecords;

  int32_t createSocket();
  // 0 or the error number.
  int connectPeer();
  int32_t setUp(slotLayout slots);
  // Fills up to most posted slots, waiting at most about 10 ms for the first unless dontWait;
  // the number filled.
  int32_t receiveBatch(int32_t most, bool dontWait);

  int fd_ = -1;
  uint8_t* block_ = nullptr;
  int32_t receiveCount_ = 0;
  int32_t sendCount_ = 0;
  int32_t slotSize_ = 0;
  uint32_t peer_ = 0;
  uint16_t peerPort_ = 0;
  std::vector<receiveSlot> receives_;
  std::vector<int32_t> sendLengths_;
  // Filled slots in arrival order, handed out from resultNext_.
  std::vector<int32_t> results_;
  std::size_t resultNext_ = 0;
  // Slots ready for the kernel, the one given back last on top: a read fills the slots the packet
  // tasks have just read, whose memory is still in cache, and leaves the rest of the block cold.
  std::vector<int32_t> posted_;
  std::size_t postedCount_ = 0;
  int32_t sendPosition_ = 0;
  std::atomic<int32_t> gatherPauseUs_{0};
  // What the kernel granted for queued datagrams (their data and bookkeeping), in bytes.
  int32_t kernelBufferBytes_ = 0;
  // What the last read took: nothing (the next one waits on the socket), some of what it could
  // (the queue was emptied: the next one pauses first) or a full batch (more may be queued).
  enum class readResult : uint8_t { none, some, full };
  readResult lastRead_ = readResult::none;
  // The receive slots' peers and the scratch of receiveBatch, sized once.
  std::unique_ptr<kernelRecords> kernel_;
  // A peer whose port is closed answers every datagram with an ICMP unreachable, and each one
  // fails the next send: at the radio's packet rate, a line each.
  repeatLimitedLog sendFailed_{spdlog::level::err};
  repeatLimitedLog sendToFailed_{spdlog::level::err};
};

}  // namespace vc
