// An SDRplay receiver (RSP1, RSP1A, RSP2, RSPduo, RSPdx) as a radio, driven through a binding of
// the SDRplay API of its own.
//
// Threads: the change handlers, start and stop run on the radio's executor; "dotune" runs on the
// executor of tuneObject at the same time; the API calls the stream and event callbacks on
// threads of its own. The open device, its parameter records and the tune state are guarded by
// deviceLock_, which doTune, start, stop and the handlers share; it is never taken while the
// Radio mutex is held. The stream callbacks take no lock: each tuner's blocks are touched only
// by that tuner's callbacks, and what they share with other threads is atomic.
#pragma once

#include <array>
#include <atomic>
#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <string>

#include "chain/Radio.h"
#include "radios/sdrplay/SdrplayApi.h"
#include "radios/sdrplay/sdrplayTypes.h"
#include "runtime/ValueLabelItem.h"
#include "runtime/asyncCollection.h"
#include "runtime/asyncProperty.h"
#include "runtime/buff.h"

namespace vc {

class SDRPlayRadio : public Radio {
 public:
  using tuneClock = std::function<std::chrono::steady_clock::time_point()>;

  // Loads the radio's own binding on the calling thread.
  explicit SDRPlayRadio(const std::shared_ptr<syncTask>& creator);
  // Closes an open device first, so that no callback reaches a destroyed radio.
  ~SDRPlayRadio() override;
  static std::shared_ptr<SDRPlayRadio> makeForApi(std::shared_ptr<syncTask> globalExecutor);

  asyncCollection<ValueLabelItem> SampleRates;
  asyncCollection<ValueLabelItem> Antennas;
  asyncProperty<std::string> SerialNo;
  asyncProperty<std::string> Model;
  asyncProperty<int32_t> Antenna{0};
  asyncProperty<int32_t> maxRxRFGain{0};
  asyncProperty<int32_t> minRxRFGain{0};
  asyncProperty<int32_t> rxGain{3};
  asyncProperty<int32_t> maxRxRFGain2{0};
  asyncProperty<int32_t> minRxRFGain2{0};
  asyncProperty<int32_t> rxGain2{3};
  asyncProperty<bool> BiasT{false};
  asyncProperty<bool> RFNotch{false};
  asyncProperty<bool> DABNotch{false};
  asyncProperty<bool> ClockOut{false};
  asyncProperty<bool> HasClockOut{false};
  asyncProperty<int32_t> maxRxIFGain{0};
  asyncProperty<int32_t> minRxIFGain{0};
  asyncProperty<int32_t> rxIFGain{0};
  asyncProperty<bool> adcOverload{false};
  asyncProperty<double> adcPeak{0.0};
  asyncProperty<bool> adcOverload2{false};
  asyncProperty<double> adcPeak2{0.0};
  asyncProperty<double> frequencyCalibration{1.0};

  // The clock of the re-tune pacing; set before the first start.
  void setTuneClock(tuneClock clock) { clock_ = std::move(clock); }
  // The object on whose executor "dotune" runs.
  const std::shared_ptr<asyncObject>& tuneObject() const noexcept { return tuneObject_; }

  // Body of "NewData": converts one block of tuner t (0 = A, 1 = B) into the receiver's chunks
  // and updates the meters. On the radio's executor.
  void NewData(buff<int16_t> i, buff<int16_t> q, int32_t t);
  // Body of "dotune", on tuneObject's executor.
  void doTune();
  // On the API's stream thread of tuner t.
  void bufferStreamData(const int16_t* i, const int16_t* q, int32_t count, int32_t t);

 protected:
  void updateFrequencies() override;
  void addReceiver(int64_t frequency) override;
  void startRadio() override;
  void stopRadio() override;

 private:
  static void streamCallbackA(int16_t* i, int16_t* q, sdrplay::streamParams* params, uint32_t count, uint32_t reset,
                              void* context);
  static void streamCallbackB(int16_t* i, int16_t* q, sdrplay::streamParams* params, uint32_t count, uint32_t reset,
                              void* context);
  static void eventCallback(int32_t event, int32_t tuner, sdrplay::eventParams* params, void* context);
  void onStream(const int16_t* i, const int16_t* q, const sdrplay::streamParams* params, uint32_t count, int32_t t);
  void onEvent(int32_t event, int32_t tuner, const sdrplay::eventParams* params);
  void postBlock(int32_t t);

  // Handlers; the *Locked forms run with deviceLock_ held.
  void applyModel();
  void applySampleRate();
  void applyGain();
  void applyGain2();
  void applyOption(int option);
  void applyGainLocked();
  void applyGain2Locked();
  void applyOptionLocked(int option, bool apply);
  void applyAntennaLocked(bool apply);
  void applyRfNotchDuoLocked(bool apply);
  uint32_t mapSampleRate(int32_t rate, sdrplay::deviceParams& device, sdrplay::channelParams& channel);
  // The rate, the start frequencies, the options and the AGC, before Init; with deviceLock_ held.
  void writeStartParams();
  void closeDevice();
  bool isOpen() const noexcept { return device_ && channelParams_; }
  int32_t selection() const noexcept { return device_->tuner; }
  // Update with the error logged as text ("{}" = the API's text); true on success.
  bool update(int32_t tuner, int32_t reason, int32_t extension, const char* text);
  void appendDuoReceiver();

  SdrplayApi api_;
  std::shared_ptr<asyncObject> tuneObject_;

  // Guards everything below up to the stream members.
  std::mutex deviceLock_;
  std::array<sdrplay::deviceEntry, sdrplay::maxDevices> devices_{};
  sdrplay::deviceEntry* device_ = nullptr;
  sdrplay::deviceParams* deviceParams_ = nullptr;
  sdrplay::channelParams* channelParams_ = nullptr;
  // Init succeeded: stop uninitialises before it releases.
  bool streaming_ = false;
  double tunedFrequency_ = 0.0;
  double tunedFrequency2_ = 0.0;
  std::chrono::steady_clock::time_point lastTuneTime_{};
  tuneClock clock_ = [] { return std::chrono::steady_clock::now(); };

  sdrplay::callbackRecord callbackFns_{streamCallbackA, streamCallbackB, eventCallback};
  // The handle the event thread acknowledges overloads with, from before Init until Uninit returned.
  std::atomic<void*> streamDevice_{nullptr};
  std::atomic<bool> tuneReady_{true};
  std::atomic<double> gainScale_{1.0 / 32768};
  std::atomic<double> gainScale2_{1.0 / 32768};
  // Per tuner, written only by that tuner's stream callbacks.
  std::array<buff<int16_t>, 2> iBlock_;
  std::array<buff<int16_t>, 2> qBlock_;
  std::array<int32_t, 2> blockFill_{};

  // On the radio's executor.
  int64_t levelSampleCount_ = 0;
  double peak_ = 0.0;
  double peak2_ = 0.0;
};

}  // namespace vc
