#pragma once

#include <fstream>
#include <sstream>
#include <string>

namespace vc::test {

inline std::string readFile(const std::string& path) {
  std::ifstream f(path, std::ios::binary);
  std::stringstream s;
  s << f.rdbuf();
  return s.str();
}

inline size_t countOf(const std::string& text, const std::string& what) {
  size_t n = 0;
  for (size_t p = text.find(what); p != std::string::npos; p = text.find(what, p + what.size())) ++n;
  return n;
}

}  // namespace vc::test

#include <unistd.h>

namespace vc::test {

// A log path unique to this test process, for tests that call the runtime directly.
inline std::string tempLogPathForUnit(const std::string& tag) {
  return "/tmp/vestacore_unit_" + tag + "_" + std::to_string(::getpid()) + ".log";
}

}  // namespace vc::test
