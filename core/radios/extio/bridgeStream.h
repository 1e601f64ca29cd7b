// The library's side of the ExtIO bridge: the body of the bridge radio's streaming thread, apart
// from what belongs to the radio itself (its receiver, properties and running flag), which it
// reaches through bridgeRadio.
#pragma once

#include <complex>
#include <cstdint>
#include <functional>
#include <string>

namespace vc::extio {

using fillFunction = std::function<void(std::complex<float>* destination, uint64_t count)>;

// What the streaming thread reads and writes of its radio. The getters are read once per use
// while the radio's executor may change the values.
class bridgeRadio {
 public:
  virtual ~bridgeRadio() = default;
  virtual bool streaming() const = 0;  // the radio's running flag
  virtual bool showGui() const = 0;
  virtual bool pause() const = 0;
  // Receiver 0's frequency times the calibration factor, the fraction of a hertz dropped.
  virtual uint64_t loFrequency() const = 0;
  virtual double levelCalibration() const = 0;
  virtual int32_t receiverRate() const = 0;
  virtual void setReceiverRate(int32_t rate) = 0;
  // Hands count samples of receiver 0 to the channels; fill writes exactly what it is asked
  // for and continues where its previous call stopped.
  virtual void deliver(const fillFunction& fill, uint64_t count) = 0;
  virtual void publishPeak(double level) = 0;
  virtual void publishSettings(const std::string& settings) = 0;
};

// The fill operations: each call converts the next m pairs of a slot, scaled by k, and keeps the
// block's largest |I|.
class slotReader {
 public:
  slotReader(const unsigned char* slot, float k) : at_(slot), k_(k) {}
  void convertShortIq(std::complex<float>* destination, uint64_t m);
  void convertFloatIq(std::complex<float>* destination, uint64_t m);
  double peak() const noexcept { return peak_; }

 private:
  const unsigned char* at_;
  float k_;
  double peak_ = 0.0;
};

// Makes the bridge objects of key, starts exe as the host, streams until the radio's running
// flag is cleared, collects the driver's settings and removes the objects. settings are the
// DeviceSettings sent at start. False when the thread ended early (the host could not be
// started), true after a normal stop. Throws on failures to make the objects, which are then
// removed as far as they were made.
bool runBridge(bridgeRadio& radio, const std::string& key, const std::string& exe, const std::string& settings);

}  // namespace vc::extio
