// The one way a task's failure is caught and logged. A ladder's texts are data, so every
// runner keeps the exact lines it has always written.
#pragma once

#include <exception>
#include <utility>

namespace vc {

struct failureTexts {
  // For a std::exception: formatted with its text, then with the task's name when there is one
  // ("processPropertySetQueue {} {}", "worker {}").
  const char* withWhat;
  // For anything else: formatted with the task's name when there is one ("processPropertySetQueue {}",
  // "worker").
  const char* other;
  // Where anything else is recorded in the dump file, with the task's name or "??"; null writes no dump.
  const char* dumpPlace = nullptr;
};

void logFailure(const failureTexts& texts, const char* taskName, const char* what) noexcept;

// Runs body; whatever it throws is logged with texts and the task's name (may be null) and goes
// no further.
template <class F>
void runLogged(const failureTexts& texts, const char* taskName, F&& body) noexcept {
  try {
    std::forward<F>(body)();
  } catch (const std::exception& e) {
    logFailure(texts, taskName, e.what());
  } catch (...) {
    logFailure(texts, taskName, nullptr);
  }
}

}  // namespace vc
