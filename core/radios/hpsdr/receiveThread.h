// What the receive threads of both HPSDR radios share: how long they gather packets, how a read
// is handed to the radio, and how a radio ends the thread it owns.
#pragma once

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <thread>

#include "platform/rioSocket.h"
#include "radios/hpsdr/indexRing.h"

namespace vc::hpsdr {

// The receive thread pauses between the reads that empty its socket, so that one wake-up takes a
// batch of packets instead of one: its cost is counted in wake-ups per second, not in packets.
// A pause never lasts longer than one transmit frame (126 samples at 48 kHz, 2.625 ms): a packet
// waits at most that long more to be read, and a protocol-1 frame it makes due at most that long
// more to be sent, so frames still leave one per pause at their own cadence, well inside the
// radio's TXBufferLatency (10 ms by default) and the 10 ms of a bounded wait.
inline constexpr int32_t mostGatherPauseMicroseconds = 126 * 1000000 / 48000;

// Called after each wait of the thread: once the read's last packet is out, the slots
// gathered on `received` go to the radio in one task (queue(radio)), one hand-over and at most one
// wake-up of a worker per read. With the radio gone they go straight back to the socket. A task
// runs every slot queued when it runs, so a refused task leaves its slots to the next one.
template <class R, std::size_t N, class Queue>
void handOnRead(bool& gathered, rioSocket& socket, indexRing<N>& received, const std::weak_ptr<R>& radio,
                Queue&& queue) {
  if (!gathered || socket.resultsPending()) return;
  gathered = false;
  // Held only while the task is queued: a release of the radio meanwhile ends it here.
  if (auto r = radio.lock()) {
    queue(*r);
    return;
  }
  for (int32_t back = received.pop(); back >= 0; back = received.pop()) socket.postReceive(back);
}

// Tells the thread to quit and waits for it. The radio's last reference can go on the receive
// thread itself (it holds one while it posts a packet); the thread is then left to end by itself
// on the link it keeps.
inline void endReceiveThread(std::atomic<bool>& quit, std::thread& thread) {
  quit.store(true);
  if (!thread.joinable()) return;
  if (thread.get_id() == std::this_thread::get_id())
    thread.detach();
  else
    thread.join();
}

}  // namespace vc::hpsdr
