// Only the names the member tables make are visible from each build of the library.
#include <gtest/gtest.h>

#include <cctype>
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

// The names vestacore.h declares: each declaration is one line that ends in ");" and names its
// function just before the first parenthesis.
std::set<std::string> headerDeclarations(const std::string& header) {
  std::set<std::string> out;
  std::istringstream in(header);
  for (std::string l; std::getline(in, l);) {
    if (l.size() < 2 || l.compare(l.size() - 2, 2, ");") != 0 || l[0] == ' ' || l[0] == '#' || l[0] == '/') continue;
    const auto paren = l.find('(');
    auto begin = paren;
    while (begin > 0 && (std::isalnum(static_cast<unsigned char>(l[begin - 1])) || l[begin - 1] == '_')) --begin;
    if (!out.insert(l.substr(begin, paren - begin)).second) ADD_FAILURE() << "declared twice: " << l;
  }
  return out;
}

TEST(exports, cHeaderDeclaresExactlyTheExports) {
  const auto declared = headerDeclarations(vc::test::readFile(VESTA_HEADER));
  const auto manifest = lines(vc::test::readFile(VESTA_EXPORTS_TXT));
  const auto exported = dynamicSymbols(VESTACORE_LIB);
  ASSERT_FALSE(declared.empty());
  for (const auto& n : exported) EXPECT_TRUE(declared.count(n)) << "vestacore.h lacks " << n;
  for (const auto& n : declared) EXPECT_TRUE(exported.count(n)) << "vestacore.h declares " << n << ", not exported";
  EXPECT_EQ(declared, manifest);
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
