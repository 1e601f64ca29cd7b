#pragma once

#include <chrono>
#include <thread>

namespace vc::test {

// Waits for cond without using time as synchronisation; the limit only stops a hung test.
template <class F>
bool eventually(F cond, std::chrono::seconds limit = std::chrono::seconds(30)) {
  const auto end = std::chrono::steady_clock::now() + limit;
  while (!cond()) {
    if (std::chrono::steady_clock::now() > end) return false;
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
  }
  return true;
}

}  // namespace vc::test
