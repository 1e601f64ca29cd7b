// A receiver reached through SoapySDR. Once driver and label are both set it opens the device
// once, publishes what the device offers (sample rates, antennas, gain range, settings) and
// closes it again; each start opens the device anew on a streaming thread of its own, which
// hands the converted samples to receiver 0 and applies the changes the executor counts.
//
// Hand-over to the streaming thread: numbers are atomics (the properties' own values and the
// change counters), texts are read as copies (snapshot), the settings list under settingsLock,
// receiver 0's frequency under the Radio mutex. The thread keeps the radio alive only for one
// pass of its loop at a time, so the radio may be released while it streams; the destructor then
// stops the thread, and never joins the thread it runs on.
#pragma once

#include <array>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "chain/Radio.h"
#include "radios/sampleConversion.h"
#include "radios/soapy/SoapyApi.h"
#include "runtime/ValueLabelItem.h"
#include "runtime/asyncCollection.h"
#include "runtime/asyncEvent.h"
#include "runtime/asyncProperty.h"
#include "runtime/bareEvent.h"

namespace vc {

// "%gM" of rate / 1e6 from 1,000,000 Hz up, else "%gK" of rate / 1e3.
std::string soapyRateLabel(int64_t rate);

// Whether a rate the device lists is offered: 48000 to 384000 Hz as they are; above, when
// halving reaches 384000, or when the last value above 384000 on the way down shares enough of
// 384000 (its quotient by their greatest common divisor is at most 31250).
bool soapyListedRateAccepted(int64_t rate);

// The rates offered for one device range [minimum, maximum]: 48000 x 2^k inside it, then the
// maximum itself unless it is one of those or at most 24000.
std::vector<int64_t> soapyRangeRates(double minimum, double maximum);

// The text of one device setting: index, description, key, name, type, units, default value,
// range maximum, minimum and step ("%f"), the number of options, then each option's value and
// name (the value again without names); every field followed by "~".
std::string soapySettingText(std::size_t index, const SoapySDRArgInfo& info);

class SoapyRadio : public Radio {
 public:
  explicit SoapyRadio(const std::shared_ptr<syncTask>& creator);
  static std::shared_ptr<SoapyRadio> makeForApi(std::shared_ptr<syncTask> globalExecutor);
  ~SoapyRadio() override;

  bareEvent<void (*)(const char*)> antennaAdded;
  // Never raised: the rates reach the front end through SampleRates.
  bareEvent<void (*)()> samplerateAdded;
  asyncEvent<std::string> settingAdded;
  asyncCollection<ValueLabelItem> SampleRates;
  asyncProperty<std::string> label;
  asyncProperty<std::string> driver;
  asyncProperty<std::string> antenna;
  asyncProperty<int32_t> maxRxRFGain{0};
  asyncProperty<int32_t> minRxRFGain{0};
  asyncProperty<int32_t> rxGain{0};
  asyncProperty<int32_t> maxRxIFGain{0};
  asyncProperty<int32_t> minRxIFGain{0};
  asyncProperty<int32_t> rxIFGain{0};
  asyncProperty<double> frequencyCalibration{1.0};
  asyncProperty<bool> agc{true};
  asyncProperty<double> adcPeak{0.0};
  asyncProperty<std::string> SoapyArgs;

  // An index outside the announced settings is logged and changes nothing.
  void ChangeSetting(int32_t index, std::string value);
  void Distroy();

  // Set by a start, cleared by a stop; a thread that ended by itself leaves it set.
  bool streaming() const noexcept { return running->on.load(); }

 protected:
  void updateFrequencies() override;
  void startRadio() override;
  void stopRadio() override;

 private:
  enum change : std::size_t { frequency, gain, antennaName, sampleRate, frequencyCal, agcMode, setting, levelCal, kinds };
  struct session;
  struct probe;

  void count(change c) noexcept { counters_[c].fetch_add(1, std::memory_order_release); }
  // True once per counter move; the last-seen copies belong to the streaming thread.
  bool changed(change c) noexcept;

  void setup();
  void initialConnect(SoapySDRDevice* device);
  probe query(SoapySDRDevice* device) const;
  void publish(probe&& p);
  bool usable() const noexcept;

  // On while the streaming thread is to run. A stop also wakes a thread that pauses after failed
  // reads, so the pause never delays the stop.
  struct streamSwitch {
    std::atomic<bool> on{false};
    std::mutex lock;
    std::condition_variable bell;
    void turnOff();
    // Waits up to the pause, or until switched off.
    void pause(std::chrono::milliseconds length);
  };

  static void stream(std::weak_ptr<asyncObject> weak, std::shared_ptr<streamSwitch> running, SoapyApi api);
  // Steps from making the device to the first gain write; false when the thread is to end.
  bool open(session& s);
  void pass(session& s);
  void computeScale(session& s) const;
  void writeGain(session& s) const;
  void tune(session& s);
  void measure(session& s, uint64_t samples);

  SoapyApi api;
  std::thread streamThread;
  bool connected = false;
  bool ready = false;
  // Shared with the streaming thread, which outlives the radio when the radio is released on it.
  std::shared_ptr<streamSwitch> running = std::make_shared<streamSwitch>();
  std::array<std::atomic<int32_t>, kinds> counters_{};
  std::array<int32_t, kinds> seen_{};
  bool hasGainMode = false;
  std::vector<std::string> settingTexts;
  std::mutex settingsLock;
  std::vector<std::pair<std::string, std::string>> settings;
  int32_t lastSetting = 0;
  double gainElementMinSum = 0.0;
  // Written by the set-up before the first start.
  double gainOffset = 0.0;
};

}  // namespace vc
