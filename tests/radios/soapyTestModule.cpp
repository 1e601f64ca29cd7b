// A SoapySDR device module for the tests, loaded by the real library from SOAPY_SDR_PLUGIN_PATH.
//
// What it enumerates is read when the module loads, from the file that VESTA_SOAPY_TEST_DEVICES
// names: one device per line, tab-separated: the module's file name, the registry entry (the
// driver SoapySDR reports), then key=value pairs. A line with only the first two fields registers
// an entry without devices. Copies of the module under other file names each take their own
// lines, so a test can tell which copies SoapySDR loaded; each load also appends the module's
// path to the file that VESTA_SOAPY_TEST_LOADS names.
#include <dlfcn.h>

#include <array>
#include <cstdlib>
#include <fstream>
#include <memory>
#include <sstream>
#include <stdexcept>
#include <string>
#include <utility>
#include <vector>

#include <SoapySDR/Device.hpp>
#include <SoapySDR/Registry.hpp>

namespace {

struct entry {
  std::string name;
  SoapySDR::KwargsList devices;
};

constexpr std::size_t maxEntries = 8;

std::vector<entry>& entries() {
  static std::vector<entry> e;
  return e;
}

// Registry entries take plain functions, so each entry has one of its own.
template <std::size_t I>
SoapySDR::KwargsList find(const SoapySDR::Kwargs&) {
  return entries()[I].devices;
}

SoapySDR::Device* make(const SoapySDR::Kwargs&) { throw std::runtime_error("the test module makes no device"); }

template <std::size_t... I>
constexpr std::array<SoapySDR::FindFunction, sizeof...(I)> findFunctions(std::index_sequence<I...>) {
  return {find<I>...};
}
constexpr auto finds = findFunctions(std::make_index_sequence<maxEntries>{});

std::string ownPath() {
  Dl_info info{};
  if (!dladdr(reinterpret_cast<void*>(&make), &info) || !info.dli_fname) return {};
  return info.dli_fname;
}

std::vector<std::string> split(const std::string& line, char separator) {
  std::vector<std::string> fields;
  std::istringstream in(line);
  for (std::string f; std::getline(in, f, separator);) fields.push_back(f);
  return fields;
}

entry& entryNamed(const std::string& name) {
  for (auto& e : entries())
    if (e.name == name) return e;
  if (entries().size() == maxEntries) throw std::runtime_error("too many registry entries in one module");
  entries().push_back({name, {}});
  return entries().back();
}

struct moduleLoad {
  std::vector<std::unique_ptr<SoapySDR::Registry>> registrations;

  moduleLoad() {
    const std::string path = ownPath();
    const std::string file = path.substr(path.find_last_of('/') + 1);
    if (const char* loads = std::getenv("VESTA_SOAPY_TEST_LOADS")) std::ofstream(loads, std::ios::app) << path << '\n';
    const char* config = std::getenv("VESTA_SOAPY_TEST_DEVICES");
    if (!config) return;
    std::ifstream in(config);
    for (std::string line; std::getline(in, line);) {
      const auto fields = split(line, '\t');
      if (fields.size() < 2 || fields[0] != file) continue;
      entry& e = entryNamed(fields[1]);
      if (fields.size() == 2) continue;
      SoapySDR::Kwargs device;
      for (std::size_t i = 2; i < fields.size(); ++i) {
        const auto eq = fields[i].find('=');
        device[fields[i].substr(0, eq)] = eq == std::string::npos ? "" : fields[i].substr(eq + 1);
      }
      e.devices.push_back(device);
    }
    for (std::size_t i = 0; i < entries().size(); ++i)
      registrations.push_back(
          std::make_unique<SoapySDR::Registry>(entries()[i].name, finds[i], &make, SOAPY_SDR_ABI_VERSION));
  }
};

const moduleLoad load;

}  // namespace
