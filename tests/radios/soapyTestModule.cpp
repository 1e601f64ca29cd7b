// A SoapySDR device module for the tests, loaded by the real library from SOAPY_SDR_PLUGIN_PATH.
//
// What it enumerates comes from the file that VESTA_SOAPY_TEST_DEVICES names: one device per line,
// tab-separated: the module's file name, the registry entry (the driver SoapySDR reports), then
// key=value pairs. A line with only the first two fields registers an entry without devices.
// Entries are registered from the file as it is when the module loads; the devices are read
// anew at every search, so a test process may change them. Copies of the module under other file
// names each take their own lines, so a test can tell which copies SoapySDR loaded; each load
// also appends the module's path to the file that VESTA_SOAPY_TEST_LOADS names.
//
// A device made from such a line behaves as its keys say (all optional):
//   calls=PATH         every configuration call is appended to PATH, one line each
//   rates=R,R,...      listed sample rates; ranges=MIN:MAX;MIN:MAX ranges ("ranges=" none)
//   antennas=A,B       receive antennas; the first is the current one
//   gains=NAME:MIN:MAX,...   gain elements; gainRange=MIN:MAX the overall range
//   gainMode=1, dcOffset=1, iqBalance=1   the automatic modes offered
//   format=CS16|CS8|CF32|other, fullScale=F   native format; unsignedBytes=1 sends CS8 as
//                      offset-binary bytes (128 is zero), as RTL-SDR dongles do
//   mtu=N, direct=N    stream MTU and number of direct-access buffers
//   tone=HZ:LEVEL      the stream: a complex tone at HZ with amplitude LEVEL x full scale,
//                      paced at the device's rate (pace=0: as fast as it is read)
//                      repeat=1: the first block of each size is sent again and again, copied
//                      into stream reads and handed out as it is through direct buffers
//   timeoutEvery=N, errorEvery=N   every Nth read times out or reports an overflow
//   failSetup=1, failActivate=1, failMake=1   the call fails
//   failReads=A:B      reads A to B-1 (counted from 1) fail at once with a stream error, as the
//                      reads of an unplugged device do; the device logs "reads failing" at the
//                      first and "reads failed N in T ms" at the read after them
//   holdActivate=PATH  activation waits until PATH exists (logging "activate waiting" first)
//   settingN=key|value|name|description|units|type|min|max|step|opt,opt|name,name  (N from 0)
#include <dlfcn.h>

#include <algorithm>
#include <array>
#include <atomic>
#include <chrono>
#include <cmath>
#include <complex>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <filesystem>
#include <fstream>
#include <memory>
#include <mutex>
#include <sstream>
#include <stdexcept>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include <SoapySDR/Device.hpp>
#include <SoapySDR/Formats.hpp>
#include <SoapySDR/Registry.hpp>

namespace {

using clock = std::chrono::steady_clock;

std::atomic<unsigned long long> produced{0};
// The processor time of the reading thread and the samples delivered until then, taken together
// at every 64th read: the clock costs about a microsecond.
std::mutex readerLock;
long long readerCpuNs = 0;
unsigned long long producedAtReaderCpu = 0;
long readsSinceNote = 0;

void noteReader() {
  if (++readsSinceNote < 64) return;
  readsSinceNote = 0;
  timespec t{};
  clock_gettime(CLOCK_THREAD_CPUTIME_ID, &t);
  std::lock_guard<std::mutex> l(readerLock);
  readerCpuNs = t.tv_sec * 1000000000LL + t.tv_nsec;
  producedAtReaderCpu = produced.load(std::memory_order_relaxed);
}

struct entry {
  std::string name;
};

constexpr std::size_t maxEntries = 8;

std::vector<entry>& entries() {
  static std::vector<entry> e;
  return e;
}

std::vector<std::string> split(const std::string& line, char separator) {
  std::vector<std::string> fields;
  std::istringstream in(line);
  for (std::string f; std::getline(in, f, separator);) fields.push_back(f);
  return fields;
}

std::string ownPath();

std::string ownFile() {
  const std::string path = ownPath();
  return path.substr(path.find_last_of('/') + 1);
}

// The devices of one registry entry, as the file holds them now, that match what is asked for.
SoapySDR::KwargsList devicesOf(const std::string& registry, const SoapySDR::Kwargs& asked) {
  SoapySDR::KwargsList found;
  const char* config = std::getenv("VESTA_SOAPY_TEST_DEVICES");
  if (!config) return found;
  const std::string file = ownFile();
  std::ifstream in(config);
  for (std::string line; std::getline(in, line);) {
    const auto fields = split(line, '\t');
    if (fields.size() < 3 || fields[0] != file || fields[1] != registry) continue;
    SoapySDR::Kwargs device;
    for (std::size_t i = 2; i < fields.size(); ++i) {
      const auto eq = fields[i].find('=');
      device[fields[i].substr(0, eq)] = eq == std::string::npos ? "" : fields[i].substr(eq + 1);
    }
    bool matches = true;
    for (const auto& [k, v] : asked)
      if (k != "driver" && device.count(k) && device.at(k) != v) matches = false;
    if (matches) found.push_back(device);
  }
  return found;
}

// Registry entries take plain functions, so each entry has one of its own.
template <std::size_t I>
SoapySDR::KwargsList find(const SoapySDR::Kwargs& args) {
  return devicesOf(entries()[I].name, args);
}

double number(const std::string& s, double fallback) {
  if (s.empty()) return fallback;
  return std::stod(s);
}

class testDevice : public SoapySDR::Device {
 public:
  explicit testDevice(const SoapySDR::Kwargs& args) : args_(args) {
    if (flag("failMake")) throw std::runtime_error("test device refuses to be made");
    // What every read consults, taken once: the reads are what a benchmark measures.
    mtu_ = static_cast<size_t>(number(value("mtu"), 4096));
    unpaced_ = value("pace") == "0";
    repeat_ = flag("repeat");
    timeoutEvery_ = static_cast<long>(number(value("timeoutEvery"), 0));
    errorEvery_ = static_cast<long>(number(value("errorEvery"), 0));
    if (const auto span = split(value("failReads"), ':'); span.size() == 2) {
      failFrom_ = static_cast<long>(number(span[0], 0));
      failUntil_ = static_cast<long>(number(span[1], 0));
    }
    const auto rates = listSampleRates(SOAPY_SDR_RX, 0);
    rate_ = rates.empty() ? 1000000.0 : rates.front();
    const auto antennas = listAntennas(SOAPY_SDR_RX, 0);
    if (!antennas.empty()) antenna_ = antennas.front();
    const auto tone = split(value("tone"), ':');
    if (tone.size() == 2) {
      toneHz_ = std::stod(tone[0]);
      toneLevel_ = std::stod(tone[1]);
    }
    log("make");
  }
  ~testDevice() override { log("unmake"); }

  std::string getDriverKey() const override { return value("driver"); }
  std::string getHardwareKey() const override { return "vestaTest"; }

  std::vector<double> listSampleRates(const int, const size_t) const override {
    std::vector<double> rates;
    for (const auto& r : split(value("rates"), ',')) rates.push_back(std::stod(r));
    return rates;
  }
  SoapySDR::RangeList getSampleRateRange(const int direction, const size_t channel) const override {
    if (!args_.count("ranges")) return SoapySDR::Device::getSampleRateRange(direction, channel);
    SoapySDR::RangeList ranges;
    for (const auto& r : split(value("ranges"), ';')) {
      const auto f = split(r, ':');
      ranges.emplace_back(std::stod(f.at(0)), std::stod(f.at(1)));
    }
    return ranges;
  }
  void setSampleRate(const int, const size_t, const double rate) override {
    log("setSampleRate " + whole(rate));
    std::lock_guard<std::mutex> l(streamLock_);
    rate_ = rate;
    restartClock();
  }
  double getSampleRate(const int, const size_t) const override { return rate_; }

  std::vector<std::string> listAntennas(const int, const size_t) const override { return split(value("antennas"), ','); }
  void setAntenna(const int, const size_t, const std::string& name) override {
    log("setAntenna " + name);
    antenna_ = name;
  }
  std::string getAntenna(const int, const size_t) const override { return antenna_; }

  std::vector<std::string> listGains(const int, const size_t) const override {
    std::vector<std::string> names;
    for (const auto& g : split(value("gains"), ',')) names.push_back(split(g, ':').at(0));
    return names;
  }
  SoapySDR::Range getGainRange(const int, const size_t, const std::string& name) const override {
    for (const auto& g : split(value("gains"), ',')) {
      const auto f = split(g, ':');
      if (f.at(0) == name) return SoapySDR::Range(std::stod(f.at(1)), std::stod(f.at(2)));
    }
    return SoapySDR::Range();
  }
  SoapySDR::Range getGainRange(const int, const size_t) const override {
    const auto f = split(value("gainRange"), ':');
    if (f.size() != 2) return SoapySDR::Range();
    return SoapySDR::Range(std::stod(f[0]), std::stod(f[1]));
  }
  void setGain(const int, const size_t, const double gain) override { log("setGain " + fixed(gain)); }
  bool hasGainMode(const int, const size_t) const override { return flag("gainMode"); }
  void setGainMode(const int, const size_t, const bool automatic) override {
    log(std::string("setGainMode ") + (automatic ? "1" : "0"));
  }
  bool hasDCOffsetMode(const int, const size_t) const override { return flag("dcOffset"); }
  void setDCOffsetMode(const int, const size_t, const bool automatic) override {
    log(std::string("setDCOffsetMode ") + (automatic ? "1" : "0"));
  }
  bool hasIQBalanceMode(const int, const size_t) const override { return flag("iqBalance"); }
  // SoapySDR 0.8's C call that sets the mode arrives here, with the mode as the balance.
  void setIQBalance(const int, const size_t, const std::complex<double>& balance) override {
    log("setIQBalance " + fixed(balance.real()) + " " + fixed(balance.imag()));
  }
  void setIQBalanceMode(const int, const size_t, const bool automatic) override {
    log(std::string("setIQBalanceMode ") + (automatic ? "1" : "0"));
  }

  void setFrequency(const int, const size_t, const std::string& name, const double frequency,
                    const SoapySDR::Kwargs& args) override {
    log("setFrequency " + name + " " + whole(frequency) + (args.empty() ? "" : " with arguments"));
  }

  SoapySDR::ArgInfoList getSettingInfo() const override {
    SoapySDR::ArgInfoList infos;
    for (int i = 0; args_.count("setting" + std::to_string(i)); ++i) {
      const auto f = split(value("setting" + std::to_string(i)), '|');
      SoapySDR::ArgInfo info;
      info.key = f.at(0);
      info.value = f.at(1);
      info.name = f.at(2);
      info.description = f.at(3);
      info.units = f.at(4);
      info.type = static_cast<SoapySDR::ArgInfo::Type>(std::stoi(f.at(5)));
      info.range = SoapySDR::Range(std::stod(f.at(6)), std::stod(f.at(7)), std::stod(f.at(8)));
      if (f.size() > 9) info.options = split(f[9], ',');
      if (f.size() > 10) info.optionNames = split(f[10], ',');
      infos.push_back(info);
    }
    return infos;
  }
  void writeSetting(const std::string& key, const std::string& v) override { log("writeSetting " + key + " " + v); }

  std::string getNativeStreamFormat(const int, const size_t, double& fullScale) const override {
    fullScale = number(value("fullScale"), 1.0);
    return args_.count("format") ? value("format") : std::string(SOAPY_SDR_CF32);
  }

  SoapySDR::Stream* setupStream(const int, const std::string& format, const std::vector<size_t>& channels,
                      const SoapySDR::Kwargs& args) override {
    log("setupStream " + format + " channels " + std::to_string(channels.size()) +
        (args.empty() ? "" : " with arguments"));
    if (flag("failSetup")) throw std::runtime_error("test device refuses the stream");
    format_ = format;
    return reinterpret_cast<SoapySDR::Stream*>(&format_);
  }
  void closeStream(SoapySDR::Stream*) override { log("closeStream"); }
  size_t getStreamMTU(SoapySDR::Stream*) const override { return mtu_; }
  int activateStream(SoapySDR::Stream*, const int, const long long, const size_t) override {
    log("activateStream");
    if (args_.count("holdActivate")) {
      log("activate waiting");
      while (!std::filesystem::exists(value("holdActivate"))) std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    if (flag("failActivate")) return SOAPY_SDR_STREAM_ERROR;
    std::lock_guard<std::mutex> l(streamLock_);
    restartClock();
    return 0;
  }
  int deactivateStream(SoapySDR::Stream*, const int, const long long) override {
    log("deactivateStream");
    return 0;
  }

  int readStream(SoapySDR::Stream*, void* const* buffs, const size_t numElems, int& flags, long long& timeNs,
                 const long timeoutUs) override {
    flags = 0;
    timeNs = 0;
    if (const int fault = nextFault()) return fault;
    const size_t n = due(numElems, timeoutUs);
    if (n == 0) return SOAPY_SDR_TIMEOUT;
    if (repeat_)
      std::memcpy(buffs[0], repeated(n), n * bytesPerSample());
    else
      generate(buffs[0], n);
    produced.fetch_add(n, std::memory_order_relaxed);
    noteReader();
    return static_cast<int>(n);
  }

  size_t getNumDirectAccessBuffers(SoapySDR::Stream*) override { return static_cast<size_t>(number(value("direct"), 0)); }
  int acquireReadBuffer(SoapySDR::Stream*, size_t& handle, const void** buffs, int& flags, long long& timeNs,
                        const long timeoutUs) override {
    flags = 0;
    timeNs = 0;
    if (acquired_) log("acquired twice");
    if (const int fault = nextFault()) return fault;
    direct_.resize(mtu_);
    const size_t n = due(mtu_, timeoutUs);
    if (n == 0) return SOAPY_SDR_TIMEOUT;
    if (repeat_) {
      buffs[0] = repeated(n);
    } else {
      generate(direct_.data(), n);
      buffs[0] = direct_.data();
    }
    produced.fetch_add(n, std::memory_order_relaxed);
    noteReader();
    acquired_ = true;
    handle = 0;
    return static_cast<int>(n);
  }
  void releaseReadBuffer(SoapySDR::Stream*, const size_t) override {
    if (!acquired_) log("released twice");
    acquired_ = false;
  }

 private:
  std::string value(const std::string& key) const {
    const auto it = args_.find(key);
    return it == args_.end() ? std::string() : it->second;
  }
  bool flag(const std::string& key) const { return value(key) == "1"; }
  static std::string whole(double v) { return std::to_string(static_cast<long long>(std::llround(v))); }
  static std::string fixed(double v) {
    std::ostringstream o;
    o << v;
    return o.str();
  }
  void log(const std::string& line) const {
    if (!args_.count("calls")) return;
    static std::mutex fileLock;
    std::lock_guard<std::mutex> l(fileLock);
    std::ofstream(value("calls"), std::ios::app) << line << '\n';
  }

  void restartClock() {
    start_ = clock::now();
    produced_ = 0;
  }
  int nextFault() {
    ++reads_;
    if (reads_ >= failFrom_ && reads_ < failUntil_) {
      if (reads_ == failFrom_) {
        log("reads failing");
        failStart_ = clock::now();
      }
      return SOAPY_SDR_STREAM_ERROR;
    }
    if (failFrom_ > 0 && reads_ == failUntil_) {
      const auto ms = std::chrono::duration_cast<std::chrono::milliseconds>(clock::now() - failStart_).count();
      log("reads failed " + std::to_string(failUntil_ - failFrom_) + " in " + std::to_string(ms) + " ms");
    }
    if (timeoutEvery_ > 0 && reads_ % timeoutEvery_ == 0) return SOAPY_SDR_TIMEOUT;
    if (errorEvery_ > 0 && reads_ % errorEvery_ == 0) return SOAPY_SDR_OVERFLOW;
    return 0;
  }
  // How many of up to `wanted` samples the device's clock has produced, waiting at most the
  // time-out for all of them.
  size_t due(size_t wanted, long timeoutUs) {
    std::lock_guard<std::mutex> l(streamLock_);
    if (unpaced_) return wanted;
    if (!(rate_ > 0)) {
      std::this_thread::sleep_for(std::chrono::microseconds(timeoutUs));
      return 0;
    }
    const auto deadline = clock::now() + std::chrono::microseconds(timeoutUs);
    const auto at = [&](double samples) {
      return start_ + std::chrono::duration_cast<clock::duration>(std::chrono::duration<double>(samples / rate_));
    };
    const auto full = at(static_cast<double>(produced_ + wanted));
    std::this_thread::sleep_until(std::min(full, deadline));
    const double elapsed = std::chrono::duration<double>(clock::now() - start_).count();
    const auto available = static_cast<long long>(elapsed * rate_) - produced_;
    return static_cast<size_t>(std::clamp<long long>(available, 0, static_cast<long long>(wanted)));
  }
  std::size_t bytesPerSample() const {
    if (format_ == SOAPY_SDR_CS16) return 4;
    if (format_ == SOAPY_SDR_CS8) return 2;
    return 8;
  }
  const void* repeated(size_t n) {
    if (repeatedSamples_ != n) {
      repeated_.resize(n);
      generate(repeated_.data(), n);
      repeatedSamples_ = n;
    }
    return repeated_.data();
  }
  void generate(void* out, size_t n) {
    double fullScale = 1.0;
    const std::string native = getNativeStreamFormat(SOAPY_SDR_RX, 0, fullScale);
    if (format_ != native) fullScale = 1.0;
    const double step = rate_ > 0 ? 2.0 * M_PI * toneHz_ / rate_ : 0.0;
    for (size_t i = 0; i < n; ++i) {
      const double phase = step * static_cast<double>(produced_ + static_cast<long long>(i));
      const double re = toneLevel_ * fullScale * std::cos(phase), im = toneLevel_ * fullScale * std::sin(phase);
      if (format_ == SOAPY_SDR_CS16) {
        auto* o = static_cast<int16_t*>(out);
        o[2 * i] = static_cast<int16_t>(std::lround(re));
        o[2 * i + 1] = static_cast<int16_t>(std::lround(im));
      } else if (format_ == SOAPY_SDR_CS8) {
        const long offset = flag("unsignedBytes") ? 128 : 0;
        auto* o = static_cast<uint8_t*>(out);
        o[2 * i] = static_cast<uint8_t>(std::lround(re) + offset);
        o[2 * i + 1] = static_cast<uint8_t>(std::lround(im) + offset);
      } else {
        auto* o = static_cast<float*>(out);
        o[2 * i] = static_cast<float>(re);
        o[2 * i + 1] = static_cast<float>(im);
      }
    }
    produced_ += static_cast<long long>(n);
  }

  SoapySDR::Kwargs args_;
  std::string antenna_;
  std::string format_;
  std::mutex streamLock_;
  double rate_ = 1000000.0;
  double toneHz_ = 0.0, toneLevel_ = 0.0;
  clock::time_point start_ = clock::now();
  long long produced_ = 0;
  long reads_ = 0;
  size_t mtu_ = 0;
  bool unpaced_ = false, repeat_ = false;
  long timeoutEvery_ = 0, errorEvery_ = 0;
  long failFrom_ = 0, failUntil_ = 0;
  clock::time_point failStart_;
  std::vector<uint64_t> direct_;
  std::vector<uint64_t> repeated_;
  size_t repeatedSamples_ = 0;
  bool acquired_ = false;
};

SoapySDR::Device* make(const SoapySDR::Kwargs& args) { return new testDevice(args); }

}  // namespace

// Samples every device of this module has delivered, and the processor time of the thread that
// read them, for a benchmark that streams through it.
extern "C" __attribute__((visibility("default"))) unsigned long long vestaSoapyTestProduced() {
  return produced.load(std::memory_order_relaxed);
}
extern "C" __attribute__((visibility("default"))) void vestaSoapyTestReaderCpu(long long* cpuNs,
                                                                             unsigned long long* samples) {
  std::lock_guard<std::mutex> l(readerLock);
  *cpuNs = readerCpuNs;
  *samples = producedAtReaderCpu;
}

namespace {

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

void addEntry(const std::string& name) {
  for (const auto& e : entries())
    if (e.name == name) return;
  if (entries().size() == maxEntries) throw std::runtime_error("too many registry entries in one module");
  entries().push_back({name});
}

struct moduleLoad {
  std::vector<std::unique_ptr<SoapySDR::Registry>> registrations;

  moduleLoad() {
    const std::string path = ownPath();
    const std::string file = ownFile();
    if (const char* loads = std::getenv("VESTA_SOAPY_TEST_LOADS")) std::ofstream(loads, std::ios::app) << path << '\n';
    const char* config = std::getenv("VESTA_SOAPY_TEST_DEVICES");
    if (!config) return;
    std::ifstream in(config);
    for (std::string line; std::getline(in, line);) {
      const auto fields = split(line, '\t');
      if (fields.size() >= 2 && fields[0] == file) addEntry(fields[1]);
    }
    for (std::size_t i = 0; i < entries().size(); ++i)
      registrations.push_back(
          std::make_unique<SoapySDR::Registry>(entries()[i].name, finds[i], &make, SOAPY_SDR_ABI_VERSION));
  }
};

const moduleLoad load;

}  // namespace
