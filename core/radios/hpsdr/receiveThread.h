// How an HPSDR radio ends the receive thread it owns.
#pragma once

#include <atomic>
#include <thread>

namespace vc::hpsdr {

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
