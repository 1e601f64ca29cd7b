// One virtual transceiver (a channel) of a Radio: listens to up to four of the radio's hardware
// receivers (one per ADC), turns their IQ chunks into audio, spectra and IQ blocks, and builds
// the transmit blocks while it transmits.
//
// Everything of a channel runs on its own executor: property sets, methods, its chunks (in the
// order the radio posted them). It asks its radio for work only by queuing tasks there.
#pragma once

#include <array>
#include <atomic>
#include <cstdint>
#include <limits>
#include <memory>

#include "chain/AudioProvider.h"
#include "chain/agc.h"
#include "chain/audioOutputStream.h"
#include "chain/downConverter.h"
#include "chain/fftFilter.h"
#include "chain/micInput.h"
#include "chain/modDemod.h"
#include "chain/nr/noiseSuppressor.h"
#include "chain/rationalResampler.h"
#include "runtime/asyncObject.h"
#include "runtime/asyncProperty.h"
#include "runtime/bareEvent.h"
#include "runtime/buff.h"

namespace vc {

class Radio;

class vtrx : public asyncObject {
 public:
  static constexpr int32_t filterTaps = 1536;
  static constexpr int32_t delaySamples = 240000;
  static constexpr int32_t spectrumLength = 2048;
  static constexpr int32_t txBlockLength = 126;

  // Without a catalogue the process's own is used for the sound devices.
  explicit vtrx(std::shared_ptr<syncTask> executor, AudioProvider* audio = nullptr);
  ~vtrx() override;

  asyncProperty<bool> ptt{false};
  asyncProperty<bool> tune{false};
  asyncProperty<int64_t> specFreq{14095600};
  asyncProperty<int64_t> specOffset{0};
  asyncProperty<double> specZoom{1.0};
  asyncProperty<int32_t> audioInput{0};
  asyncProperty<int32_t> audioOutput{-1};
  asyncProperty<bool> muted{false};
  asyncProperty<std::shared_ptr<agc>> rxagc;
  asyncProperty<std::shared_ptr<agc>> txagc;
  asyncProperty<double> signalStrength{0.0};
  asyncProperty<bool> foregroundDisplay{false};
  asyncProperty<int32_t> oversample{1};
  asyncProperty<int32_t> waterfallSpeed{0};
  asyncProperty<int64_t> vfo{14095600};
  asyncProperty<int32_t> TxOffset{0};
  asyncProperty<bool> useResampler{true};
  asyncProperty<double> micLevel{0.0};
  asyncProperty<bool> bandwidthSufficient{true};
  asyncProperty<bool> useVox{false};
  asyncProperty<double> VoxThreshold{0.4};
  asyncProperty<double> VoxHold{0.5};
  asyncProperty<int32_t> drive{0};
  asyncProperty<int32_t> ADCs{1};
  asyncProperty<double> ADC1Gain{1.0};
  asyncProperty<double> ADC1Phase{0.0};
  asyncProperty<bool> DelayAudio{false};
  asyncProperty<bool> SendAudio{false};
  asyncProperty<bool> SendIQ{false};
  asyncProperty<bool> TuningValid{true};
  asyncProperty<int32_t> OwnerID{0};
  asyncProperty<bool> ModClosing{false};

  // Render updates: (float spectrum header, lowest Hz, highest Hz, IQ rate), (float audio
  // header), (complex IQ header, centre Hz, rate). Each header belongs to the front end.
  bareEvent<void (*)(void*, double, double, int32_t)> newSpectrum;
  bareEvent<void (*)(void*)> newAudio;
  bareEvent<void (*)(void*, double, int32_t)> newIQ;

  // Second-stage set-up, once, by Radio::addVtrx after joinRadio and OwnerID.
  void create();

  // Bodies of the method exports.
  void setRxFrequency(int64_t frequency);
  void setModulation(std::shared_ptr<modDemod> mode);
  void setRxFilter(int32_t low, int32_t high);
  void setTxFilter(int32_t low, int32_t high);
  void remove();
  void start();
  // Body of "vtrx.stop".
  void stop();

  // Body of "vtrx.processRxChunk": one IQ chunk of the radio, in posting order. widebandBlock
  // (2048 real ADC samples, or empty) and widebandSpan (its Nyquist frequency in Hz) fill the
  // parts of a zoomed-out spectrum beyond the IQ band.
  void processRxChunk(buff<complexFloat> chunk, int64_t centreFrequency, int32_t sampleRate,
                      buff<float> widebandBlock, double widebandSpan, int32_t adc);
  // The spectrum of one chunk, at the end of processRxChunk.
  void processRxSpectrumChunk(const buff<complexFloat>& chunk, int64_t centreFrequency, int32_t sampleRate,
                              const buff<float>& widebandBlock, double widebandSpan);
  // Body of "modulate": builds one 126-sample block at 48 kHz and hands it to the radio.
  void transmitTick();

  // Doors for the radio and the modes. The sidetone doors may be used from any thread: the
  // audio callback reads what they write atomically.
  // The radio's own key input (a straight key or paddle on the hardware) sounds the sidetone.
  void keyFromRadio(bool down) noexcept;
  // A mode's keyed envelope sounds the sidetone while it is above zero.
  void keySidetone(bool down) noexcept;
  void setSidetone(int32_t frequencyHz, float volume) noexcept;
  // On the channel's executor: the transmitter is running (ptt on, or its tail still going).
  bool isTransmitting() const noexcept { return transmitting; }
  // The radio the channel belongs to, or empty once it is gone; any thread.
  std::shared_ptr<Radio> owningRadio() const { return radio.lock(); }

  // Doors for the radio alone, any thread. One receiver index per ADC slot (-1: none), written
  // by the radio on its executor under its mutex and read by its chunk distribution and by the
  // channel's processing; the receive filter edges in Hz relative to vfo, written here and read
  // by the radio's receiver planning.
  static constexpr std::size_t adcSlots = 4;
  int32_t rxSlot(std::size_t adc) const noexcept { return rxIndex[adc].load(); }
  void setRxSlot(std::size_t adc, int32_t receiver) noexcept { rxIndex[adc].store(receiver); }
  int32_t rxLowEdge() const noexcept { return rxFilterLow.load(); }
  int32_t rxHighEdge() const noexcept { return rxFilterHigh.load(); }
  // Once, by Radio::addVtrx before anything else can reach the channel.
  void joinRadio(std::weak_ptr<Radio> owner, int32_t firstReceiver) noexcept;
  // The band the receivers in the slots cover, published by the radio under its mutex whenever
  // the slots, the receivers, the ratio or the offset change: the lowest and highest dial
  // frequency (Hz, offset included) the widened passband may reach. The channel judges its own
  // vfo and edges against it, so the answer is as fresh as it was when the channel asked the
  // radio under its mutex.
  void publishCoverage(double lowest, double highest) noexcept;

 private:
  friend class vtrxProbe;

  // Read by the radio through the doors above.
  std::array<std::atomic<int32_t>, adcSlots> rxIndex{-1, -1, -1, -1};
  // A channel made without a radio, or whose radio is gone, hands nothing on.
  std::weak_ptr<Radio> radio;
  std::atomic<int32_t> rxFilterLow{-3000};
  std::atomic<int32_t> rxFilterHigh{3000};
  // The published coverage: a sequence count, odd while the radio writes, around the two edges.
  std::atomic<uint32_t> coverageVersion{0};
  std::atomic<double> coveredLow{-std::numeric_limits<double>::infinity()};
  std::atomic<double> coveredHigh{std::numeric_limits<double>::infinity()};

  // Channel state, on the channel's executor.
  bool running = false;
  bool transmitting = false;
  audioOutputStream outputStream;
  micInput microphone;
  downConverter rxDownConverter;
  downConverter specDownConverter;
  rationalResampler resampler;
  fftFilter rxFilter;
  fftFilter txFilter;
  std::shared_ptr<agc> denoiseAgc;
  std::unique_ptr<noiseSuppressor> denoiser;
  std::shared_ptr<modDemod> mode;
  int64_t txOutPos = 0;
  // Receive: samples in the filter's input block; the rates the plan and the filter were made for.
  int32_t rxFill = 0;
  int32_t lastRate = 0;
  int32_t lastModeRate = 0;
  int32_t rxFilterRate = 48000;
  // The transmit filter's edges, handed to every mode attached later.
  int32_t txFilterLow = -3000;
  int32_t txFilterHigh = 6000;
  // Blocks since the last meter update and since the last ptt switch each way.
  int32_t meterCount = 0;
  int32_t rxHoldCount = 0;
  int32_t txHoldCount = 0;
  double micPeak = 0.0;
  // Seconds of input VOX still holds the transmitter after the microphone fell quiet.
  double voxHoldLeft = 0.0;
  // Spectrum: the FFT input collected so far, its windows, the sum of spectra being averaged.
  buff<complexFloat> specInput;
  buff<complexFloat> specScratch;
  buff<float> specWindow;
  buff<float> wideWindow;
  buff<float> specAverage;
  int32_t specFill = 0;
  int32_t specAverageCount = 0;
  int32_t specElapsedMs = 0;
  int64_t specLastFreq = 0;
  // Transmit ramps: rampCount counts down the key-down ramp (the filter's delay first),
  // tailCount the samples left after a release.
  bool rampingUp = true;
  bool tailActive = false;
  int32_t rampCount = 0;
  int32_t tailCount = 0;
  int32_t onRampLength = 512;
  int32_t offRampLength = 512;
  int32_t txFilterDelay = 768;
  // Record-and-replay of the microphone while DelayAudio is on.
  buff<float> delayBuffer;
  int64_t delayPos = 0;
  bool delayFull = false;
  // Chunks of ADC 0 and 1 waiting to be combined while ADCs is 3, with their centres and rates.
  int32_t adcMask = 0;
  std::array<buff<complexFloat>, 4> adcChunks;
  std::array<int64_t, 4> adcCentres{};
  std::array<int32_t, 4> adcRates{};


  std::shared_ptr<vtrx> self() { return std::static_pointer_cast<vtrx>(shared_from_this()); }
  AudioProvider& audio();
  void installHandlers();
  void setPtt();
  void queueRadioPtt();
  void queueTransmit(buff<complexFloat> block);
  void updateSpecFreq();
  void reopenOutput();
  void attachMicrophone();
  void delayAudioChanged();
  void raiseIQ(const buff<complexFloat>& chunk, int64_t centreFrequency, int32_t sampleRate);
  void installRefusals();
  void designRxFilter(int32_t rate);
  bool combineAdcs(buff<complexFloat>& chunk, int64_t& centreFrequency, int32_t& sampleRate, int32_t adc);
  void receiveBlock(double phaseStep);
  void updateMeters();
  bool tuningValid();
  buff<float> suppressNoise(const buff<float>& audio, bool hold);
  void raiseAudio(const buff<float>& audio);
  void runVox(double seconds);
  double microphoneLevel() const;
  void makeSpectrum(double effectiveRate, double zoomOut, int64_t bandCentre, int32_t averageCount, int32_t overlap,
                    int32_t sampleRate, const buff<float>& widebandBlock, double widebandSpan);
  void readMicrophone(const buff<float>& block);
  // Queues work for the radio on its executor; nothing without a live radio.
  template <class F>
  void queueToRadio(const char* name, F&& task);

  AudioProvider* audio_;
};

}  // namespace vc
