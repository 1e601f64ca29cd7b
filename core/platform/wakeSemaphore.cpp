/*
 * Makes the semaphore's futex calls, with the token count as the word waited on.
 */
#include "platform/wakeSemaphore.h"

#include <linux/futex.h>
#include <sys/syscall.h>
#include <unistd.h>

namespace vc::platform {

namespace {

void futex(std::atomic<int32_t>& word, int op, int32_t value) noexcept {
  ::syscall(SYS_futex, reinterpret_cast<int32_t*>(&word), op, value, nullptr, nullptr, 0);
}

}  // namespace

void wakeSemaphore::wakeSleepers(int32_t n) noexcept { futex(tokens_, FUTEX_WAKE_PRIVATE, n); }

// The kernel sleeps only while the count is still 0, so no earlier release is missed.
void wakeSemaphore::sleepWhileNoTokens() noexcept { futex(tokens_, FUTEX_WAIT_PRIVATE, 0); }

}  // namespace vc::platform
