// Expands every member table into the list of export names (one per line) and the linker
// version script that keeps every other symbol of the library hidden.
#include <cstdio>
#include <set>
#include <string>

#include "allTables.inc"
#include "api/tableNames.h"

#define VC_TABLE_NAMES(stem) VC_TABLE_##stem(VC_GEN_NAME)

static const char* const exportNames[] = {VC_FOR_EACH_TABLE(VC_TABLE_NAMES)};

int main(int argc, char** argv) {
  if (argc != 3) {
    std::fprintf(stderr, "usage: vc_manifest exports.txt version.map\n");
    return 2;
  }
  std::set<std::string> names;
  for (const char* n : exportNames)
    if (!names.insert(n).second) {
      std::fprintf(stderr, "export %s is listed twice\n", n);
      return 1;
    }
  FILE* txt = std::fopen(argv[1], "w");
  FILE* map = std::fopen(argv[2], "w");
  if (!txt || !map) return 1;
  std::fprintf(map, "{\n  global:\n");
  for (const auto& n : names) {
    std::fprintf(txt, "%s\n", n.c_str());
    std::fprintf(map, "    %s;\n", n.c_str());
  }
  std::fprintf(map, "  local: *;\n};\n");
  std::fclose(txt);
  std::fclose(map);
  return 0;
}
