/*
 * Turns a caught failure into one error line, preceded by a dump record when it was no
 * std::exception, and lets nothing escape.
 */
#include "runtime/runLogged.h"

#include <spdlog/spdlog.h>

#include "runtime/logging.h"

namespace vc {

void logFailure(const failureTexts& texts, const char* taskName, const char* what) noexcept {
  try {
    if (what) {
      // A null name is left out of the arguments, because fmt throws on a null C string.
      if (taskName)
        spdlog::error(fmt::runtime(texts.withWhat), what, taskName);
      else
        spdlog::error(fmt::runtime(texts.withWhat), what);
      return;
    }
    if (texts.dumpPlace) debugDump(texts.dumpPlace, taskName ? taskName : "??");
    if (taskName)
      spdlog::error(fmt::runtime(texts.other), taskName);
    else
      spdlog::error(fmt::runtime(texts.other));
  } catch (...) {
  }
}

}  // namespace vc
