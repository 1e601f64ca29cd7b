/*
 * Swaps ALSA's error handler for an empty function; call_once lets concurrent callers return only
 * after it is installed.
 */
#include "platform/alsaErrors.h"

#include <alsa/asoundlib.h>

#include <mutex>

namespace vc::platform {

namespace {

void dropAlsaError(const char*, int, const char*, int, const char*, ...) {}

}  // namespace

void quietAlsaErrors() noexcept {
  static std::once_flag once;
  std::call_once(once, [] { snd_lib_error_set_handler(dropAlsaError); });
}

}  // namespace vc::platform
