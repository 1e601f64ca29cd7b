/*
 * Drives one SoapySDR receiver, from the first questions to a running sample stream. Once driver
 * and label are both set, the device is made, questioned, its answers published as properties, and
 * given back. Starting the radio launches a thread that makes the device again and loops over
 * passes, each applying pending changes and then reading, converting and measuring one block.
 * Property handlers do not touch the device: they raise a change counter, which the streaming
 * thread compares with the value it last saw. That thread holds the radio weakly and shares the
 * on/off switch with it, so the stream can be closed after the radio is gone.
 */
#include "radios/soapy/SoapyRadio.h"

#include <cmath>
#include <cstdio>
#include <cstring>
#include <limits>
#include <numeric>
#include <optional>
#include <stdexcept>
#include <type_traits>

#include <spdlog/spdlog.h>

#include "platform/threadPriority.h"
#include "runtime/repeatLimitedLog.h"
#include "runtime/runLogged.h"

namespace vc {

namespace {

constexpr int rx = SOAPY_SDR_RX;
// In microseconds, so a read gives up after 0.1 s. A device that delivers nothing still lets the
// loop return to its switch and to pending changes.
constexpr long readTimeoutUs = 100000;

const char* text(const char* p) noexcept { return p ? p : ""; }

void out(const std::string& line) {
  std::fputs(line.c_str(), stdout);
  std::fflush(stdout);
}

// The integer part of a device's figure, held to what an int32 rate or gain can carry.
int64_t wholePart(double v) noexcept {
  // NaN has to be caught first: clamp lets it through, since its comparisons are false, and
  // converting it to an integer is undefined. Infinities need no such test because clamp brings
  // them to the limits.
  if (std::isnan(v)) return 0;
  constexpr double top = std::numeric_limits<int32_t>::max();
  return static_cast<int64_t>(std::trunc(std::clamp(v, -top, top)));
}

// True for 48000 doubled any number of times, such as 96000, 384000 or 1536000. Anything below
// 48000 fails because the loop does not start.
bool isRateStep(int64_t hz) noexcept {
  for (int64_t r = 48000; r <= hz; r *= 2)
    if (r == hz) return true;
  return false;
}

std::string fixed(double v) {
  char b[64];
  // Six decimals, so 0.5 gives "0.500000". Very large doubles have over 300 digits in this form;
  // snprintf cuts them at 63 characters instead of overrunning the array.
  std::snprintf(b, sizeof b, "%f", v);
  return b;
}

const char* typeName(int type) noexcept {
  switch (type) {
    case SOAPY_SDR_ARG_INFO_BOOL: return "bool";
    case SOAPY_SDR_ARG_INFO_INT: return "int";
    case SOAPY_SDR_ARG_INFO_FLOAT: return "float";
    case SOAPY_SDR_ARG_INFO_STRING: return "string";
    default: return "?";
  }
}

// A module may put any number in the type (7 and 9 were seen), and loading one beyond the enum's
// members as the enum is undefined: its bytes are read as the integer they are.
int argType(const SoapySDRArgInfo& info) noexcept {
  std::underlying_type_t<SoapySDRArgInfoType> type{};
  std::memcpy(&type, &info.type, sizeof type);
  return static_cast<int>(type);
}

// A device's name: its "label", or its "device" while no label came before it.
std::string deviceName(const SoapySDRKwargs& d, bool print) {
  std::string name;
  // A set with a missing key or value array counts as empty, whatever its size field says.
  const std::size_t pairs = d.keys && d.vals ? d.size : 0;
  for (std::size_t j = 0; j < pairs; ++j) {
    const std::string_view key = text(d.keys[j]);
    if (print) out(std::string(key) + " " + text(d.vals[j]) + "\r\n");
    if (key == "label")
      name = text(d.vals[j]);
    else if (key == "device" && name.empty())
      name = text(d.vals[j]);
  }
  return name;
}

// The device whose name is label among those SoapySDR finds for driver; none when there is none
// or it cannot be made (both logged).
SoapySDRDevice* makeDevice(const SoapyApi& api, const std::string& driver, const std::string& label) {
  SoapySDRKwargs args = api.SoapySDRKwargs_fromString(("driver=" + driver).c_str());
  size_t count = 0;
  SoapySDRKwargs* devices = api.SoapySDRDevice_enumerate(&args, &count);
  // Runs on every way out, including an exception. The list has to outlive the make call below,
  // which is handed one of its entries.
  soapyReturned release([&] {
    api.SoapySDRKwargs_clear(&args);
    if (devices) api.SoapySDRKwargsList_clear(devices, count);
  });
  const std::size_t listed = devices ? count : 0;
  for (std::size_t i = 0; i < listed; ++i) {
    const std::string name = deviceName(devices[i], true);
    if (name != label) continue;
    spdlog::info("soapy make found {}", name);
    // The caller owns the device returned here and must give it back with unmake.
    SoapySDRDevice* device = api.SoapySDRDevice_make(&devices[i]);
    if (!device) spdlog::error("soapy make failed {}", text(api.SoapySDRDevice_lastError()));
    return device;
  }
  spdlog::error("soapy find failed {} {}", listed, text(api.SoapySDRDevice_lastError()));
  return nullptr;
}

void unmake(const SoapyApi& api, SoapySDRDevice* device) {
  if (const int r = api.SoapySDRDevice_unmake(device)) spdlog::error("soapy unmake error {}", text(api.SoapySDR_errToStr(r)));
}

enum class sampleFormat { signed8, unsigned8, signed16, float32 };

// The magnitude of the largest sample in each format, used when the device reports a full scale
// that cannot serve as a divisor.
float naturalFullScale(sampleFormat f) noexcept {
  switch (f) {
    case sampleFormat::signed8:
    case sampleFormat::unsigned8: return 128.0f;
    case sampleFormat::signed16: return 32768.0f;
    case sampleFormat::float32: return 1.0f;
  }
  return 1.0f;
}

}  // namespace

// %g drops trailing zeros and keeps six significant digits: 48000 gives "48K", 1536000 gives
// "1.536M" and 2400000 gives "2.4M".
std::string soapyRateLabel(int64_t rate) {
  char b[64];
  if (rate >= 1000000)
    std::snprintf(b, sizeof b, "%gM", static_cast<double>(rate) / 1000000.0);
  else
    std::snprintf(b, sizeof b, "%gK", static_cast<double>(rate) / 1000.0);
  return b;
}

// Fields are each followed by "~" in a fixed order: index, description, key, name, type, units,
// value, maximum, minimum, step, option count, then a value and a name per option. Null texts
// become empty fields, so the positions do not shift. Note that the maximum comes before the
// minimum.
std::string soapySettingText(std::size_t index, const SoapySDRArgInfo& info) {
  std::string t = std::to_string(index) + "~";
  for (const char* field : {info.description, info.key, info.name}) t += std::string(text(field)) + "~";
  t += std::string(typeName(argType(info))) + "~" + text(info.units) + "~" + text(info.value) + "~";
  t += fixed(info.range.maximum) + "~" + fixed(info.range.minimum) + "~" + fixed(info.range.step) + "~";
  const std::size_t options = info.options ? info.numOptions : 0;
  t += std::to_string(options) + "~";
  for (std::size_t i = 0; i < options; ++i) {
    const char* value = text(info.options[i]);
    // Without a list of option names, the option's value doubles as its name, which keeps the
    // fields in pairs.
    t += std::string(value) + "~" + (info.optionNames ? text(info.optionNames[i]) : value) + "~";
  }
  return t;
}

// Rates from 48000 to 384000 pass directly. A higher one is halved until it is at most 384000, and
// passes if it lands there exactly or if the value before the last halving has a small enough
// ratio to 384000. For 2400000 that value is 600000; its greatest common divisor with 384000 is
// 24000, giving 25, which passes. For 400001 the divisor is 1, giving 400001, which is above 31250
// and fails.
bool soapyListedRateAccepted(int64_t rate) {
  constexpr int64_t top = 384000;
  if (rate < 48000) return false;
  if (rate <= top) return true;
  int64_t x = rate, last = rate;
  while (x > top) {
    last = x;
    x /= 2;
  }
  if (x == top) return true;
  return last / std::gcd(last, top) <= 31250;
}

// Turns a continuous range into a short list: the doublings of 48000 inside it, then the maximum
// itself if it is not one of them. A range of 250000 to 3200000 gives 384000, 768000, 1536000,
// 3072000 and 3200000. A maximum of 44100 gives just 44100, and one of 24000 or less gives
// nothing.
std::vector<int64_t> soapyRangeRates(double minimum, double maximum) {
  std::vector<int64_t> rates;
  const int64_t lo = std::max<int64_t>(wholePart(minimum), 48000);
  const int64_t hi = wholePart(maximum);
  for (int64_t r = 48000; r <= hi; r *= 2)
    if (r >= lo) rates.push_back(r);
  if (!isRateStep(hi) && hi > 24000) rates.push_back(hi);
  return rates;
}

// ---- Set-up ----

struct SoapyRadio::probe {
  // Everything the device answered during one connection attempt, held apart from the radio until
  // all questions have succeeded.
  std::vector<int64_t> rates;
  std::vector<std::string> antennas;
  double gainElementMinSum = 0.0;
  SoapySDRRange gainRange{};
  std::string currentAntenna;
  bool hasGainMode = false;
  bool readSettings = false;
  // This list and the next run in parallel: the same index gives a setting's published text and
  // its key with its current value. ChangeSetting takes that index.
  std::vector<std::string> settingTexts;
  std::vector<std::pair<std::string, std::string>> settings;
};

SoapyRadio::SoapyRadio(const std::shared_ptr<syncTask>& creator) : Radio(creator) {
  api.clear();
  receiverRecord r;
  r.chunk = buff<complexFloat>(512);
  r.frequency = 99000000;
  r.sampleRate = 1536000;
  appendReceiver(std::move(r));
  setAvoidCentreInPassband(true);
  rxLevelCalibration.onChange = [this] { count(levelCal); };
  // Driver and label may be set in either order; whichever comes second starts the set-up.
  auto connect = [this] {
    if (!driver.get().empty() && !label.get().empty()) setup();
  };
  label.onChange = connect;
  driver.onChange = connect;
}

std::shared_ptr<SoapyRadio> SoapyRadio::makeForApi(std::shared_ptr<syncTask> globalExecutor) {
  return std::make_shared<SoapyRadio>(globalExecutor);
}

SoapyRadio::~SoapyRadio() { stopRadio(); }

// Lists the functions this radio calls without testing them first. The sample rate range and the
// two IQ balance functions are left out because they are tested where they are used. A new
// untested call needs its name added here, or an older library would crash on an empty entry.
bool SoapyRadio::usable() const noexcept {
  return api.SoapySDR_getABIVersion && api.SoapySDRDevice_enumerate && api.SoapySDRDevice_make &&
         api.SoapySDRDevice_unmake && api.SoapySDRDevice_setFrequencyComponent && api.SoapySDRDevice_listAntennas &&
         api.SoapySDRDevice_setAntenna && api.SoapySDRDevice_getAntenna && api.SoapySDRDevice_setSampleRate &&
         api.SoapySDRDevice_listSampleRates && api.SoapySDRDevice_getNativeStreamFormat &&
         api.SoapySDRDevice_setupStream && api.SoapySDRDevice_deactivateStream && api.SoapySDRDevice_closeStream &&
         api.SoapySDRDevice_activateStream && api.SoapySDRDevice_getStreamMTU &&
         api.SoapySDRDevice_getNumDirectAccessBuffers && api.SoapySDRDevice_readStream &&
         api.SoapySDRDevice_acquireReadBuffer && api.SoapySDRDevice_releaseReadBuffer && api.SoapySDRDevice_listGains &&
         api.SoapySDRDevice_getGainRange && api.SoapySDRDevice_setGain && api.SoapySDRDevice_getGainElementRange &&
         api.SoapySDRKwargs_fromString && api.SoapySDRDevice_lastError && api.SoapySDR_errToStr &&
         api.SoapySDRDevice_hasDCOffsetMode && api.SoapySDRDevice_setDCOffsetMode && api.SoapySDRDevice_hasGainMode &&
         api.SoapySDRDevice_setGainMode && api.SoapySDRDevice_getSettingInfo && api.SoapySDRDevice_writeSetting &&
         api.SoapySDRKwargsList_clear && api.SoapySDRKwargs_clear && api.SoapySDRStrings_clear &&
         api.SoapySDRArgInfoList_clear && api.SoapySDR_free;
}

void SoapyRadio::setup() {
  if (connected) return;
  runLogged({"soapy setup  {}", "soapy setup ??"}, nullptr, [&] {
    // A library without a function the radio calls is not used; its missing names were
    // reported when it loaded.
    if (!api.load() || !usable()) return;
    SoapySDRDevice* device = makeDevice(api, driver.get(), label.get());
    if (!device) return;
    try {
      initialConnect(device);
    } catch (...) {
      // The device is given back and a later change of driver or label connects again.
      connected = false;
      unmake(api, device);
      throw;
    }
    // The device was needed for its answers alone. It is given back before ready allows a start,
    // because the streaming thread makes it again for itself.
    unmake(api, device);
    ready = true;
  });
}

void SoapyRadio::initialConnect(SoapySDRDevice* device) {
  if (connected) return;
  // Set before publishing, which changes properties and runs handlers: a change of driver or label
  // raised on the way finds the flag and does not start a second set-up. If a question fails,
  // setup clears it again.
  connected = true;
  // Everything is asked first: a device that fails a question has published nothing, so the
  // next attempt starts clean.
  publish(query(device));
}

SoapyRadio::probe SoapyRadio::query(SoapySDRDevice* device) const {
  probe p;
  // The range function is optional. For the rtlsdr driver it is passed over, and the rates come
  // from the device's own list below.
  if (api.SoapySDRDevice_getSampleRateRange && driver.get() != "rtlsdr") {
    size_t n = 0;
    SoapySDRRange* ranges = api.SoapySDRDevice_getSampleRateRange(device, rx, 0, &n);
    soapyReturned release([&] { api.SoapySDR_free(ranges); });
    for (std::size_t i = 0; ranges && i < n; ++i)
      for (int64_t r : soapyRangeRates(ranges[i].minimum, ranges[i].maximum)) p.rates.push_back(r);
  }
  // The list of single rates is a fallback, asked when the ranges gave nothing and no rates have
  // been published before.
  if (SampleRates.size() == 0 && p.rates.empty()) {
    size_t n = 0;
    double* listed = api.SoapySDRDevice_listSampleRates(device, rx, 0, &n);
    soapyReturned release([&] { api.SoapySDR_free(listed); });
    for (std::size_t i = 0; listed && i < n; ++i) {
      const int64_t c = wholePart(listed[i]);
      spdlog::info("soapy srate {}", c);
      if (soapyListedRateAccepted(c)) p.rates.push_back(c);
    }
  }
  {
    size_t n = 0;
    char** names = api.SoapySDRDevice_listAntennas(device, rx, 0, &n);
    soapyReturned release([&] { api.SoapySDRStrings_clear(&names, names ? n : 0); });
    for (std::size_t i = 0; names && i < n; ++i) p.antennas.emplace_back(text(names[i]));
  }
  {
    size_t n = 0;
    char** names = api.SoapySDRDevice_listGains(device, rx, 0, &n);
    soapyReturned release([&] { api.SoapySDRStrings_clear(&names, names ? n : 0); });
    // Adds up the lowest gain of each element; publish compares this sum with the bottom of the
    // overall range to find the gain offset.
    for (std::size_t i = 0; names && i < n; ++i)
      p.gainElementMinSum += api.SoapySDRDevice_getGainElementRange(device, rx, 0, text(names[i])).minimum;
  }
  p.gainRange = api.SoapySDRDevice_getGainRange(device, rx, 0);
  // A range that is not finite gives no gain limits to publish, and no offset to write.
  if (!std::isfinite(p.gainRange.minimum) || !std::isfinite(p.gainRange.maximum) || !std::isfinite(p.gainElementMinSum))
    throw std::runtime_error("gain range not finite");
  {
    char* current = api.SoapySDRDevice_getAntenna(device, rx, 0);
    soapyReturned release([&] { api.SoapySDR_free(current); });
    p.currentAntenna = text(current);
  }
  p.hasGainMode = api.SoapySDRDevice_hasGainMode(device, rx, 0);
  // Libraries of ABI 0.5 to 0.7 have no setting records of the shape declared in the headers, so
  // they are not asked for any.
  p.readSettings = !soapyAbiHasOldShapes(api.abiVersion());
  if (p.readSettings) {
    out("GettingSettingInfo ###\r\n");
    size_t n = 0;
    SoapySDRArgInfo* infos = api.SoapySDRDevice_getSettingInfo(device, &n);
    soapyReturned release([&] {
      if (infos) api.SoapySDRArgInfoList_clear(infos, n);
    });
    for (std::size_t i = 0; infos && i < n; ++i) {
      p.settingTexts.push_back(soapySettingText(i, infos[i]));
      p.settings.emplace_back(text(infos[i].key), text(infos[i].value));
    }
  }
  return p;
}

void SoapyRadio::publish(probe&& p) {
  for (int64_t r : p.rates)
    SampleRates.add(makeValueLabelItem(executor(), static_cast<int32_t>(r), soapyRateLabel(r).c_str()));
  for (auto& name : p.antennas)
    postUpdate([this, name = std::move(name)] {
      if (auto cb = antennaAdded.get()) cb(name.c_str());
    });
  gainElementMinSum = p.gainElementMinSum;

  SampleRate.onChange = [this] {
    {
      // The lock covers the receiver records alone and is released before the change is counted.
      const auto l = lockState();
      setReceiverRates(SampleRate.get());
    }
    count(sampleRate);
  };
  if (SampleRates.size() > 0) {
    const auto& first = SampleRates.items().front();
    // A rate still at 48000 is taken as not chosen and gives way to the first one offered. Any
    // other value stays.
    if (first && SampleRate.get() == 48000) SampleRate.set(first->Value.get(), true);
  } else {
    spdlog::error("soapy no compatible sample rate found");
  }
  {
    // Done once directly as well, because a rate set before the handler above was installed has
    // not reached the receivers.
    const auto l = lockState();
    setReceiverRates(SampleRate.get());
  }

  // Shifts the published gain scale so that it starts at the sum of the element minimums;
  // writeGain adds the offset back. With an overall range of 0 to 50 and a sum of -10 the offset
  // is 10, the published limits are -10 and 40, and a gain of 40 is written as 50.
  gainOffset = p.gainRange.minimum - gainElementMinSum;
  maxRxRFGain.set(static_cast<int32_t>(wholePart(p.gainRange.maximum - gainOffset)), true);
  minRxRFGain.set(static_cast<int32_t>(wholePart(p.gainRange.minimum - gainOffset)), true);

  antenna.onChange = [this] { count(antennaName); };
  if (antenna.get().empty()) antenna.set(p.currentAntenna, true);
  rxGain.onChange = [this] { count(gain); };
  // A gain outside the limits on either side goes to the maximum, not to the nearest limit.
  if (rxGain.get() < minRxRFGain.get() || rxGain.get() > maxRxRFGain.get()) rxGain.set(maxRxRFGain.get(), true);
  frequencyCalibration.onChange = [this] {
    count(frequencyCal);
    updateFrequencies();
  };
  agc.onChange = [this] { count(agcMode); };
  hasGainMode = p.hasGainMode;

  if (!p.readSettings) return;
  for (std::size_t i = 0; i < p.settingTexts.size(); ++i) {
    settingTexts.push_back(p.settingTexts[i]);
    {
      // The setting is stored before its text is announced, so a listener that answers with
      // ChangeSetting finds the index in range.
      std::lock_guard<std::mutex> l(settingsLock);
      settings.push_back(std::move(p.settings[i]));
    }
    settingAdded.send(p.settingTexts[i]);
  }
}

void SoapyRadio::ChangeSetting(int32_t index, std::string value) {
  {
    std::lock_guard<std::mutex> l(settingsLock);
    if (index < 0 || static_cast<std::size_t>(index) >= settings.size()) {
      spdlog::error("soapy ChangeSetting index {} outside {} settings", index, settings.size());
      return;
    }
    settings[static_cast<std::size_t>(index)].second = std::move(value);
    lastSetting = index;
  }
  // Counted after the value and index are stored, so the streaming thread that sees the new count
  // finds both in place.
  count(setting);
}

void SoapyRadio::Distroy() {}

void SoapyRadio::updateFrequencies() { count(frequency); }

// Reports whether a counter moved since the last call for it, and marks it as seen. Several
// changes between two passes collapse into one write of the latest value. The seen values are not
// atomic, so this belongs to the streaming thread.
bool SoapyRadio::changed(change c) noexcept {
  const int32_t now = counters_[c].load(std::memory_order_acquire);
  if (now == seen_[c]) return false;
  seen_[c] = now;
  return true;
}

// ---- Streaming ----

struct SoapyRadio::session {
  // A copy of the function table, so the stream can be closed after the radio and its own table
  // are gone.
  SoapyApi api;
  std::string driver;
  SoapySDRDevice* device = nullptr;
  SoapySDRStream* stream = nullptr;
  sampleFormat format = sampleFormat::float32;
  bool native = true;
  double fullScale = 1.0;
  float scale = 1.0f;
  std::size_t mtu = 0;
  // Chooses between copying reads into the buffer below and borrowing the driver's own buffers.
  bool useStream = true;
  buff<complexFloat> buffer;
  bool notRtl = true;
  int64_t windowSamples = 0;
  double windowPeak = 0.0;
  // The run of reads that failed one after another, and what the last one returned.
  int64_t failedReads = 0;
  int lastFailure = 0;
  // A device that fails every other read, or keeps overfilling the buffer, would otherwise
  // write a line a read.
  repeatLimitedLog failedRunLine{spdlog::level::err};
  repeatLimitedLog tooSmallLine{spdlog::level::err};

  // How long to wait before the next read, if at all.
  std::optional<std::chrono::milliseconds> failurePause() const;
  // One line per run of failures, when it ends (a read delivers again, or the stream stops).
  void endFailedRun();
};

namespace {

// A device that vanished (an unplugged USB receiver) fails every read at once: after a few
// failures in a row the thread pauses before the next read, longer each time up to a cap, so it
// does not spin a core. A healthy device's odd overflow or time-out never reaches a pause.
constexpr int64_t failuresBeforePause = 3;
constexpr int64_t firstPauseMs = 2;
constexpr int64_t longestPauseMs = 64;

}  // namespace

std::optional<std::chrono::milliseconds> SoapyRadio::session::failurePause() const {
  if (failedReads < failuresBeforePause) return std::nullopt;
  // The third failure in a row waits 2 ms, the fourth 4, and the eighth 64, where the cap holds.
  // Limiting the doublings keeps the shift in range however long the run lasts.
  const int64_t doublings = std::min<int64_t>(failedReads - failuresBeforePause, 8);
  return std::chrono::milliseconds(std::min(firstPauseMs << doublings, longestPauseMs));
}

void SoapyRadio::session::endFailedRun() {
  if (failedReads == 0) return;
  failedRunLine("soapy {} reads failed, the last with {}", failedReads, text(api.SoapySDR_errToStr(lastFailure)));
  failedReads = 0;
}

void SoapyRadio::startRadio() {
  if (running->on.load() || !ready) return;
  if (channels().empty()) addVtrx(99000000, 0, 0);
  // Set before the thread exists; otherwise the loop could find the switch off and end at once.
  running->on.store(true);
  streamThread = std::thread(stream, weak_from_this(), running, api);
}

void SoapyRadio::stopRadio() {
  // Has to come before the join, which waits for a loop that ends when it sees the switch off.
  running->turnOff();
  runLogged({"soapy stop {}", "soapy stop ??"}, nullptr, [&] {
    // Released on its own streaming thread: that thread closes the device once this returns.
    if (streamThread.get_id() == std::this_thread::get_id())
      streamThread.detach();
    else
      streamThread.join();
  });
}

void SoapyRadio::streamSwitch::turnOff() {
  {
    // Storing under the lock closes the gap between a pause testing the switch and going to sleep;
    // a notification falling in between would be lost and the pause would run its full length.
    std::lock_guard<std::mutex> l(lock);
    on.store(false);
  }
  bell.notify_all();
}

void SoapyRadio::streamSwitch::pause(std::chrono::milliseconds length) {
  std::unique_lock<std::mutex> l(lock);
  bell.wait_for(l, length, [this] { return !on.load(); });
}

void SoapyRadio::stream(std::weak_ptr<asyncObject> weak, std::shared_ptr<streamSwitch> running, SoapyApi api) {
  const auto priority = platform::setProAudioPriority();
  out("coms loop\r\n");
  spdlog::info("soapy comms loop started");
  session s;
  s.api = api;
  runLogged({"soapy thread  {}", "soapy thread ??"}, nullptr, [&] {
    bool opened = false;
    if (auto self = std::static_pointer_cast<SoapyRadio>(weak.lock())) opened = self->open(s);
    if (opened) {
      while (running->on.load()) {
        {
          // The radio is held for one pass at a time. If this was the last reference, its
          // destructor runs on this thread when the block ends, and the next lock finds nothing.
          auto self = std::static_pointer_cast<SoapyRadio>(weak.lock());
          if (!self) break;
          self->pass(s);
        }
        // Outside the pass, which holds the radio: a release is never kept waiting by a pause.
        if (const auto length = s.failurePause()) running->pause(*length);
      }
      s.endFailedRun();
      // Only the session from here on: the radio may be gone.
      spdlog::info("soapy deactivate");
      if (const int r = api.SoapySDRDevice_deactivateStream(s.device, s.stream, 0, 0))
        spdlog::error("soapy deactivate error {}", text(api.SoapySDR_errToStr(r)));
      spdlog::info("soapy closestream");
      // The pointer is emptied before the call, so the clean-up after this block cannot close the
      // same stream twice. The device below is treated likewise.
      SoapySDRStream* stream = std::exchange(s.stream, nullptr);
      if (const int r = api.SoapySDRDevice_closeStream(s.device, stream))
        spdlog::error("soapy close error {}", text(api.SoapySDR_errToStr(r)));
      spdlog::info("soapy unmake");
      unmake(api, std::exchange(s.device, nullptr));
    }
  });
  // After an exception: the stream is closed and the device given back, so that a USB device
  // can be opened again.
  runLogged({"soapy thread unmake  {}", "soapy thread unmake ??"}, nullptr, [&] {
    // After a normal end or a failed open both pointers are null and nothing happens here. An
    // unusable MTU, for one, throws from open with the stream active and ends up here.
    if (s.stream)
      if (const int r = api.SoapySDRDevice_closeStream(s.device, s.stream))
        spdlog::error("soapy close error {}", text(api.SoapySDR_errToStr(r)));
    if (s.device) unmake(api, s.device);
  });
  platform::revertProAudioPriority(priority);
}

bool SoapyRadio::open(session& s) {
  const SoapyApi& a = s.api;
  s.driver = driver.snapshot();
  s.device = makeDevice(a, s.driver, label.snapshot());
  if (!s.device) return false;

  a.SoapySDRDevice_setSampleRate(s.device, rx, 0, SampleRate.get());
  tune(s);
  writeGain(s);
  a.SoapySDRDevice_setAntenna(s.device, rx, 0, antenna.snapshot().c_str());
  if (a.SoapySDRDevice_hasDCOffsetMode(s.device, rx, 0)) a.SoapySDRDevice_setDCOffsetMode(s.device, rx, 0, true);
  if (a.SoapySDRDevice_hasIQBalanceMode && a.SoapySDRDevice_setIQBalanceMode &&
      a.SoapySDRDevice_hasIQBalanceMode(s.device, rx, 0))
    a.SoapySDRDevice_setIQBalanceMode(s.device, rx, 0, true);
  // The device's own gain control is switched off; measure steers the gain when agc is on.
  if (hasGainMode) a.SoapySDRDevice_setGainMode(s.device, rx, 0, false);

  std::string format;
  {
    char* native = a.SoapySDRDevice_getNativeStreamFormat(s.device, rx, 0, &s.fullScale);
    soapyReturned release([&] { a.SoapySDR_free(native); });
    format = text(native);
  }
  spdlog::info("soapy format {}", format);
  if (s.driver == "spyserver") {
    format = "CF32";
    s.fullScale = 1.0;
    s.native = false;
  }
  if (format == "CS8")
    s.format = sampleFormat::signed8;
  else if (format == "CS16")
    s.format = sampleFormat::signed16;
  else if (format == "CF32")
    s.format = sampleFormat::float32;
  else {
    // A format without a converter here is replaced by CF32, leaving the conversion to the
    // library. Direct buffers hold the native format, so clearing native also rules them out.
    format = "CF32";
    s.format = sampleFormat::float32;
    s.fullScale = 1.0;
    s.native = false;
  }
  // A full scale that cannot divide is the format's own.
  if (!(s.fullScale > 0.0) || !std::isfinite(s.fullScale)) s.fullScale = naturalFullScale(s.format);

  spdlog::info("setting up stream ");
  out("-" + s.driver + "-" + format + " setting up stream\r\n");
  const size_t channel = 0;
  SoapySDRKwargs noArgs{};
  s.stream = a.setupStream(s.device, rx, format.c_str(), &channel, 1, &noArgs);
  if (!s.stream) {
    out("set up stream fail\r\n");
    spdlog::error("soapy setupStream failed {}", text(a.SoapySDRDevice_lastError()));
    unmake(a, std::exchange(s.device, nullptr));
    return false;
  }
  spdlog::info("soapy set up stream");
  out("set up stream\r\n");
  if (const int r = a.SoapySDRDevice_activateStream(s.device, s.stream, 0, 0, 0)) {
    spdlog::error("soapy Activate stream err {}", text(a.SoapySDR_errToStr(r)));
    if (const int c = a.SoapySDRDevice_closeStream(s.device, std::exchange(s.stream, nullptr)))
      spdlog::error("soapy close error {}", text(a.SoapySDR_errToStr(c)));
    unmake(a, std::exchange(s.device, nullptr));
    return false;
  }
  spdlog::info("soapy activated stream");
  out("activated stream\r\n");
  // A stop that came during the set-up stands: the loop does not run and the stream is closed.
  s.mtu = a.SoapySDRDevice_getStreamMTU(s.device, s.stream);
  spdlog::info("soapy MTU {}", s.mtu);
  const std::size_t directBuffers = a.SoapySDRDevice_getNumDirectAccessBuffers(s.device, s.stream);

  computeScale(s);
  s.notRtl = s.driver != "rtlsdr";
  // Direct access needs both buffers offered by the driver and samples used in their native
  // format.
  s.useStream = !(directBuffers > 0 && s.native);
  if (s.useStream) {
    spdlog::info("soapy using stream access");
    // Reads of zero samples would spin; a block beyond an int32 count cannot be read.
    if (s.mtu < 1 || s.mtu > static_cast<std::size_t>(std::numeric_limits<int32_t>::max() / 2))
      throw std::runtime_error("stream MTU " + std::to_string(s.mtu) + " unusable");
    // Twice the block size asked for in a read, which leaves room for a driver that returns more
    // than it was asked.
    s.buffer = buff<complexFloat>(2 * s.mtu);
  } else {
    spdlog::info("soapy using buffer access");
    // Direct rtlsdr buffers are read as unsigned bytes although the format is named CS8.
    if (!s.notRtl && s.format == sampleFormat::signed8) s.format = sampleFormat::unsigned8;
  }
  writeGain(s);
  return true;
}

void SoapyRadio::computeScale(session& s) const {
  // Divides the receiver gain back out, so a signal keeps its level when the gain changes. With a
  // full scale of 32768 and a calibration of 1, a gain of 20 gives 10 / 10 / 32768 * 0.01, about
  // 3.05e-7; a gain of 0 gives ten times that.
  const double scale = 10.0 / std::pow(10.0, rxGain.get() / 20.0) / s.fullScale * 0.01 * rxLevelCalibration.get();
  s.scale = static_cast<float>(scale);
}

void SoapyRadio::writeGain(session& s) const {
  s.api.SoapySDRDevice_setGain(s.device, rx, 0, rxGain.get() + gainOffset);
}

void SoapyRadio::tune(session& s) {
  int64_t centre = 0;
  {
    // The lock is held just to copy the centre frequency, not during the device call.
    const auto l = lockState();
    centre = receiverRecords()[0].frequency;
  }
  SoapySDRKwargs noArgs{};
  s.api.SoapySDRDevice_setFrequencyComponent(s.device, rx, 0, "RF",
                                             static_cast<double>(centre) * frequencyCalibration.get(), &noArgs);
}

void SoapyRadio::pass(session& s) {
  const SoapyApi& a = s.api;
  if (changed(sampleRate)) {
    // Other drivers are stopped around a rate change; rtlsdr takes the new rate while streaming.
    if (s.notRtl) {
      if (const int r = a.SoapySDRDevice_deactivateStream(s.device, s.stream, 0, 0))
        spdlog::error("soapy deactivate error {}", text(a.SoapySDR_errToStr(r)));
      a.SoapySDRDevice_setSampleRate(s.device, rx, 0, SampleRate.get());
      if (const int r = a.SoapySDRDevice_activateStream(s.device, s.stream, 0, 0, 0))
        spdlog::error("soapy Activate stream err {}", text(a.SoapySDR_errToStr(r)));
    } else {
      a.SoapySDRDevice_setSampleRate(s.device, rx, 0, SampleRate.get());
    }
    if (s.useStream) {
      const std::size_t mtu = a.SoapySDRDevice_getStreamMTU(s.device, s.stream);
      // The size test comes first so that doubling cannot overflow. The buffer grows when needed
      // and does not shrink.
      if (mtu <= static_cast<std::size_t>(std::numeric_limits<int32_t>::max() / 2) && 2 * mtu > s.buffer.count)
        s.buffer = buff<complexFloat>(2 * mtu);
    }
  }
  // Marks the change as seen and does nothing more: the same handler also counts a frequency
  // change, which retunes below.
  changed(frequencyCal);
  if (changed(levelCal)) computeScale(s);
  if (changed(frequency)) tune(s);
  if (changed(gain)) {
    // The scale depends on the gain, so the two are updated together before the next block is
    // converted.
    writeGain(s);
    computeScale(s);
  }
  if (changed(antennaName)) a.SoapySDRDevice_setAntenna(s.device, rx, 0, antenna.snapshot().c_str());
  if (hasGainMode) changed(agcMode);
  if (changed(setting)) {
    std::pair<std::string, std::string> pending;
    {
      // The pair is copied so that a slow device write does not hold up ChangeSetting.
      std::lock_guard<std::mutex> l(settingsLock);
      pending = settings[static_cast<std::size_t>(lastSetting)];
    }
    a.SoapySDRDevice_writeSetting(s.device, pending.first.c_str(), pending.second.c_str());
  }

  int flags = 0;
  long long timeNs = 0;
  const void* block = nullptr;
  std::size_t handle = 0;
  int got = 0;
  if (s.useStream) {
    void* buffs[1] = {s.buffer.data};
    got = a.SoapySDRDevice_readStream(s.device, s.stream, buffs, s.mtu, &flags, &timeNs, readTimeoutUs);
    block = s.buffer.data;
  } else {
    const void* buffs[1] = {nullptr};
    got = a.SoapySDRDevice_acquireReadBuffer(s.device, s.stream, &handle, buffs, &flags, &timeNs, readTimeoutUs);
    block = buffs[0];
  }
  if (got < 1) {
    ++s.failedReads;
    s.lastFailure = got;
    // Zero samples count as a failure too. No direct buffer was obtained, so there is none to
    // release.
    return;
  }
  s.endFailedRun();
  const auto n = static_cast<uint64_t>(got);
  if (s.useStream && n > s.buffer.count / 2) {
    s.tooSmallLine("soapy buff too small {}", got);
    out("buff too small");
  }

  const float scale = s.scale;
  float peak = 0.0f;
  uint64_t at = 0;
  auto convert = [&](auto convertOne, const auto* src) {
    processRxChunkLocked(
        [&](complexFloat* dst, uint64_t count) {
          peak = std::max(peak, convertOne(src + 2 * at, dst, count, scale));
          at += count;
        },
        n);
  };
  float full = static_cast<float>(s.fullScale);
  switch (s.format) {
    case sampleFormat::signed16: convert(soapyConvertCS16, static_cast<const int16_t*>(block)); break;
    case sampleFormat::signed8:
      convert(soapyConvertCS8, static_cast<const int8_t*>(block));
      full = 128.0f;
      break;
    case sampleFormat::unsigned8:
      convert(soapyConvertCU8, static_cast<const uint8_t*>(block));
      full = 128.0f;
      break;
    case sampleFormat::float32: convert(soapyConvertCF32, static_cast<const float*>(block)); break;
  }
  s.windowPeak = std::max(s.windowPeak, static_cast<double>(peak) / full);
  // The block belongs to the driver and is given back after the last sample has been converted.
  if (!s.useStream) a.SoapySDRDevice_releaseReadBuffer(s.device, s.stream, handle);
  measure(s, n);
}

void SoapyRadio::measure(session& s, uint64_t samples) {
  s.windowSamples += static_cast<int64_t>(samples);
  const int64_t rate = SampleRate.get();
  // No rate, no time: the window is never measured.
  if (rate <= 0 || s.windowSamples * 1000 / rate <= 200) return;
  if (agc.get()) {
    const int32_t g = rxGain.get();
    int32_t next = g;
    // One step per window: down above 0.95 of full scale, up below 0.4, and no change in between,
    // so the gain does not swing back and forth. Steps that would leave the published limits are
    // not taken.
    if (s.windowPeak > 0.95 && g - 1 >= minRxRFGain.get())
      next = g - 1;
    else if (s.windowPeak < 0.4 && g + 1 <= maxRxRFGain.get())
      next = g + 1;
    if (next != g) {
      rxGain.set(next, true);
      // The change handler counted it too; the next pass writes it once more.
      writeGain(s);
      computeScale(s);
    }
  }
  s.windowSamples = 0;
  // The peak is published for each full window, with agc on or off.
  adcPeak.set(s.windowPeak, true);
  s.windowPeak = 0.0;
}

}  // namespace vc
