// The one place where the C interface turns C++ failures into log lines. Every export body runs
// inside guarded(), so no exception ever crosses into the front end.
#pragma once

#include <exception>
#include <utility>

#include <spdlog/spdlog.h>

#define VC_API extern "C" __attribute__((visibility("default")))

namespace vc::api {

inline void logExportFailure(const char* exportName, const char* what) noexcept {
  try {
    if (what)
      spdlog::error("{} {}", exportName, what);
    else
      spdlog::error("{}", exportName);
  } catch (...) {
  }
}

template <class F>
auto guarded(const char* exportName, decltype(std::declval<F>()()) onFailure, F&& body) noexcept
    -> decltype(body()) {
  try {
    return body();
  } catch (const std::exception& e) {
    logExportFailure(exportName, e.what());
  } catch (...) {
    logExportFailure(exportName, nullptr);
  }
  return onFailure;
}

template <class F>
void guarded(const char* exportName, F&& body) noexcept {
  try {
    body();
  } catch (const std::exception& e) {
    logExportFailure(exportName, e.what());
  } catch (...) {
    logExportFailure(exportName, nullptr);
  }
}

}  // namespace vc::api
