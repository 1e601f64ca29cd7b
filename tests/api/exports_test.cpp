// Only the names the member tables make are visible from each build of the library.
#include <gtest/gtest.h>

#include <cstdio>
#include <set>
#include <sstream>
#include <string>

#include "files.h"

namespace {

std::set<std::string> lines(const std::string& text) {
  std::set<std::string> out;
  std::istringstream in(text);
  for (std::string l; std::getline(in, l);)
    if (!l.empty()) out.insert(l);
  return out;
}

std::string run(const std::string& cmd) {
  std::string text;
  if (FILE* p = popen(cmd.c_str(), "r")) {
    char buf[512];
    while (fgets(buf, sizeof buf, p)) text += buf;
    pclose(p);
  }
  return text;
}

std::set<std::string> dynamicSymbols(const char* lib) {
  return lines(run(std::string("nm -D --defined-only ") + lib + " | awk '{print $3}'"));
}

TEST(exports, eachBuildExportsExactlyTheManifest) {
  const auto manifest = lines(vc::test::readFile(VESTA_EXPORTS_TXT));
  ASSERT_FALSE(manifest.empty());
  for (const char* lib : {VESTACORE_LIB, VESTACORE_AVX_LIB, VESTACORE_AVX2_LIB}) {
    const auto exported = dynamicSymbols(lib);
    for (const auto& n : manifest) EXPECT_TRUE(exported.count(n)) << lib << " lacks " << n;
    for (const auto& n : exported) EXPECT_TRUE(manifest.count(n)) << lib << " leaks " << n;
  }
}

// The builds may differ only in the last bits, so no build may fuse a multiply and an add:
// GCC 12 emits fused complex products for plain loops in the avx2 build despite
// -ffp-contract=off unless the code avoids that pattern.
TEST(exports, noBuildContainsFusedMultiplyAdd) {
  for (const char* lib : {VESTACORE_LIB, VESTACORE_AVX_LIB, VESTACORE_AVX2_LIB}) {
    const auto hits = run(std::string("objdump -d --no-show-raw-insn ") + lib +
                          " | grep -E '\\svf(n?m(add|sub)|maddsub|msubadd)' | head -5");
    EXPECT_TRUE(hits.empty()) << lib << ":\n" << hits;
  }
}

}  // namespace
