// A stand-in for the SoapySDR library, loaded by path, for what the real release 0.8 cannot
// show: other ABI texts, missing functions, null results, key orders and repeated keys, and the
// setupStream shape of releases before 0.8. It exports only the functions discovery and the
// stream set-up call (and their release functions), so every other name of the table is missing.
//
// Read at each call: VESTA_FAKE_SOAPY_ABI (the ABI text, default "0.8"), VESTA_FAKE_SOAPY_NULLS
// ("1": every function returns null and claims elements), VESTA_FAKE_SOAPY_MODULES (module paths
// separated by ';'), VESTA_FAKE_SOAPY_DEVICES (devices separated by ';', each a list of
// key=value separated by ','; kept in order, repeats included), VESTA_FAKE_SOAPY_STREAM ("write":
// the old-shape setupStream writes a stream handle).
#include <cstdlib>
#include <cstring>
#include <mutex>
#include <sstream>
#include <string>
#include <vector>

#include <SoapySDR/Modules.h>
#include <SoapySDR/Types.h>
#include <SoapySDR/Version.h>

struct SoapySDRDevice;
struct SoapySDRStream;

namespace {

std::mutex lock;
long outstanding = 0;  // allocations handed out and not given back
std::string loadedModules;
std::string lastSetupStream;

std::string env(const char* name, const char* fallback = "") {
  const char* v = std::getenv(name);
  return v ? v : fallback;
}
bool nulls() { return env("VESTA_FAKE_SOAPY_NULLS") == "1"; }

std::vector<std::string> split(const std::string& text, char separator) {
  std::vector<std::string> parts;
  if (text.empty()) return parts;
  std::istringstream in(text);
  for (std::string p; std::getline(in, p, separator);) parts.push_back(p);
  return parts;
}

void* allocate(std::size_t size) {
  std::lock_guard<std::mutex> l(lock);
  ++outstanding;
  return std::calloc(1, size ? size : 1);
}
void release(void* p) {
  if (!p) return;
  std::lock_guard<std::mutex> l(lock);
  --outstanding;
  std::free(p);
}
char* copy(const std::string& s) {
  auto* p = static_cast<char*>(allocate(s.size() + 1));
  std::memcpy(p, s.c_str(), s.size() + 1);
  return p;
}

}  // namespace

extern "C" {

const char* SoapySDR_getAPIVersion(void) { return nulls() ? nullptr : "0.8.0-fake"; }
const char* SoapySDR_getABIVersion(void) {
  static thread_local std::string abi;
  abi = env("VESTA_FAKE_SOAPY_ABI", "0.8");
  return nulls() ? nullptr : abi.c_str();
}
const char* SoapySDR_getRootPath(void) { return nulls() ? nullptr : "/fake/root"; }

char** SoapySDR_listModules(size_t* length) {
  if (nulls()) {
    *length = 3;
    return nullptr;
  }
  const auto paths = split(env("VESTA_FAKE_SOAPY_MODULES"), ';');
  *length = paths.size();
  auto** list = static_cast<char**>(allocate(sizeof(char*) * paths.size()));
  for (std::size_t i = 0; i < paths.size(); ++i) list[i] = copy(paths[i]);
  return list;
}

char* SoapySDR_loadModule(const char* path) {
  {
    std::lock_guard<std::mutex> l(lock);
    loadedModules += path;
    loadedModules += '\n';
  }
  return nulls() ? nullptr : copy("");
}

#ifndef FAKE_WITHOUT_ENUMERATE
SoapySDRKwargs* SoapySDRDevice_enumerate(const SoapySDRKwargs*, size_t* length) {
  if (nulls()) {
    *length = 4;
    return nullptr;
  }
  const auto devices = split(env("VESTA_FAKE_SOAPY_DEVICES"), ';');
  *length = devices.size();
  auto* list = static_cast<SoapySDRKwargs*>(allocate(sizeof(SoapySDRKwargs) * devices.size()));
  for (std::size_t i = 0; i < devices.size(); ++i) {
    const auto pairs = split(devices[i], ',');
    list[i].size = pairs.size();
    list[i].keys = static_cast<char**>(allocate(sizeof(char*) * pairs.size()));
    list[i].vals = static_cast<char**>(allocate(sizeof(char*) * pairs.size()));
    for (std::size_t j = 0; j < pairs.size(); ++j) {
      const auto eq = pairs[j].find('=');
      list[i].keys[j] = copy(pairs[j].substr(0, eq));
      list[i].vals[j] = copy(eq == std::string::npos ? "" : pairs[j].substr(eq + 1));
    }
  }
  return list;
}
#endif

#ifdef FAKE_OLD_SETUP_STREAM
int SoapySDRDevice_setupStream(SoapySDRDevice*, SoapySDRStream** stream, int direction, const char* format,
                               const size_t* channels, size_t numChans, const SoapySDRKwargs*) {
  {
    std::lock_guard<std::mutex> l(lock);
    lastSetupStream = "old " + std::to_string(direction) + " " + format + " " + std::to_string(numChans) + " " +
                      std::to_string(numChans ? channels[0] : 0);
  }
  if (env("VESTA_FAKE_SOAPY_STREAM") == "write") *stream = reinterpret_cast<SoapySDRStream*>(0x5eed);
  return -1;
}
#else
SoapySDRStream* SoapySDRDevice_setupStream(SoapySDRDevice*, const int direction, const char* format,
                                           const size_t* channels, const size_t numChans, const SoapySDRKwargs*) {
  std::lock_guard<std::mutex> l(lock);
  lastSetupStream = "current " + std::to_string(direction) + " " + format + " " + std::to_string(numChans) + " " +
                    std::to_string(numChans ? channels[0] : 0);
  return reinterpret_cast<SoapySDRStream*>(0xc0de);
}
#endif

void SoapySDR_free(void* p) { release(p); }

void SoapySDRStrings_clear(char*** elems, const size_t length) {
  if (!*elems) return;
  for (std::size_t i = 0; i < length; ++i) release((*elems)[i]);
  release(*elems);
  *elems = nullptr;
}

void SoapySDRKwargs_clear(SoapySDRKwargs* args) {
  for (std::size_t i = 0; i < args->size; ++i) {
    release(args->keys[i]);
    release(args->vals[i]);
  }
  release(args->keys);
  release(args->vals);
  args->size = 0;
  args->keys = nullptr;
  args->vals = nullptr;
}

void SoapySDRKwargsList_clear(SoapySDRKwargs* args, const size_t length) {
  for (std::size_t i = 0; i < length; ++i) SoapySDRKwargs_clear(args + i);
  release(args);
}

// Inspection by the tests, which open the same file again.
long fakeSoapy_outstanding(void) {
  std::lock_guard<std::mutex> l(lock);
  return outstanding;
}
const char* fakeSoapy_loadedModules(void) {
  static thread_local std::string copy;
  std::lock_guard<std::mutex> l(lock);
  copy = loadedModules;
  return copy.c_str();
}
const char* fakeSoapy_lastSetupStream(void) {
  static thread_local std::string copy;
  std::lock_guard<std::mutex> l(lock);
  copy = lastSetupStream;
  return copy.c_str();
}
}
