/*
 * Runs one SDRplay receiver: property changes become edits of the API's parameter records followed
 * by an update call, and received samples go to the radio's processing queue. startRadio finds the
 * device by serial number, selects it, fills the records and initialises the stream; closeDevice
 * undoes this. Stream callbacks join packets into blocks and post them to NewData for conversion,
 * receiver processing and peak metering. Retuning runs on a queue of its own, paced by tuneReady_.
 * deviceLock_ guards the open device and its records, the state lock guards the receiver list, and
 * the callbacks take neither.
 */
#include "radios/sdrplay/SDRPlayRadio.h"

#include "radios/sampleConversion.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <span>
#include <utility>
#include <vector>

#include <spdlog/spdlog.h>

namespace vc {

namespace sp = sdrplay;

namespace {

// This rate also acts as a mode switch: on an RSPduo it means both tuners, and any other rate
// means one.
constexpr int32_t dualTunerRate = 2000000;
// Written into the records before the stream starts; the first doTune then moves the tuner to the
// receiver's own frequency.
constexpr double startFrequencyHz = 1000.0;
constexpr int64_t firstChannelHz = 99000000;
// How long doTune waits for the stream to report a frequency change before it allows another one
// anyway.
constexpr auto retuneAfter = std::chrono::microseconds(601000);
// Peaks are reported against 16184, not full scale.
constexpr double peakDivisor = 16184.0;
// Packets joined into one block. The packet size is limited to INT32_MAX divided by this, so a
// full block's sample count still fits an int32.
constexpr int32_t blockPackets = 8;

// ---- Models ----

struct antennaItem {
  int32_t value;
  const char* label;
};

struct modelRow {
  const char* name;
  int32_t maxRfGain;
  std::span<const antennaItem> antennas;
};

constexpr antennaItem rxOnly[] = {{0, "RX"}};
constexpr antennaItem rsp2Antennas[] = {{0, "A"}, {1, "B"}, {2, "Hi-Z"}};
constexpr antennaItem duoAntennas[] = {{0, "50 ohm"}, {1, "Hi-Z"}};
constexpr antennaItem dxAntennas[] = {{0, "A"}, {1, "B"}, {2, "C"}};

constexpr modelRow models[] = {
    {"RSP1", 3, rxOnly},          {"RSP1A", 9, rxOnly},        {"RSP2", 8, rsp2Antennas},
    {"RSPduo", 9, duoAntennas},   {"RSPdx", 27, dxAntennas},
};

constexpr int32_t maxIfGain = 59;
constexpr int32_t minIfGain = 20;
constexpr int32_t duoMaxRfGain2 = 9;

// Returns a pointer into the static table, or null for a name that does not match a row exactly.
const modelRow* findModel(const std::string& name) {
  for (const auto& m : models)
    if (name == m.name) return &m;
  return nullptr;
}

// ---- Sample rates ----

struct offeredRate {
  int32_t value;
  const char* label;
};
constexpr offeredRate offeredRates[] = {{768000, "768k"},    {1536000, "1536k"}, {6144000, "6144k"},
                                        {8000000, "8000k"},  {10000000, "10M"},  {2000000, "2000k"}};

// With ifKhz 0 the output rate is sampleFrequencyHz / decimation, for example 3072000 / 16 =
// 192000. The 2000000 row is the exception: it samples at 6000000 without decimation and uses an
// IF of 1620 kHz.
struct rateRow {
  int32_t rate;
  double sampleFrequencyHz;
  uint8_t decimation;
  int32_t bandwidthKhz;
  int32_t ifKhz;
};
constexpr rateRow rates[] = {
    {192000, 3072000.0, 16, 200, 0},      {384000, 3072000.0, 8, 300, 0},      {768000, 3072000.0, 4, 600, 0},
    {1536000, 3072000.0, 2, 1536, 0},     {2000000, 6000000.0, 1, 1536, 1620}, {3072000, 3072000.0, 1, 5000, 0},
    {6144000, 6144000.0, 1, 5000, 0},     {8000000, 8000000.0, 1, 7000, 0},    {10000000, 10000000.0, 1, 8000, 0},
};

// ---- Options ----

enum option : int { biasTOption, rfNotchOption, dabNotchOption, clockOutOption, antennaOption };

// Writes the option's value into the records.
using optionWriter = void (*)(sp::deviceParams&, bool);

struct optionRow {
  const char* model;
  optionWriter write;
  // 0: the open device's tuner selection.
  int32_t tuner;
  // A row names its change in either reason or extension and leaves the other 0, as the API takes
  // the two as separate arguments.
  int32_t reason;
  int32_t extension;
};

constexpr int32_t selected = 0;

constexpr optionRow biasTRows[] = {
    {"RSP2", [](sp::deviceParams& p, bool v) { p.channelA->rsp2.biasTEnable = v; }, selected, sp::updateRsp2BiasT, 0},
    {"RSPduo", [](sp::deviceParams& p, bool v) { p.channelA->rspDuo.biasTEnable = v; }, sp::tunerB,
     sp::updateRspDuoBiasT, 0},
    {"RSP1A", [](sp::deviceParams& p, bool v) { p.channelA->rsp1a.biasTEnable = v; }, selected, sp::updateRsp1aBiasT, 0},
    {"RSPdx", [](sp::deviceParams& p, bool v) { p.device->rspDx.biasTEnable = v; }, selected, 0, sp::updateExtRspDxBiasT},
};
// The RSPduo's RF notch depends on its AM port and is not a row.
constexpr optionRow rfNotchRows[] = {
    {"RSP2", [](sp::deviceParams& p, bool v) { p.channelA->rsp2.rfNotchEnable = v; }, selected, sp::updateRsp2RfNotch, 0},
    {"RSP1A", [](sp::deviceParams& p, bool v) { p.device->rsp1a.rfNotchEnable = v; }, selected, sp::updateRsp1aRfNotch, 0},
    {"RSPdx", [](sp::deviceParams& p, bool v) { p.device->rspDx.rfNotchEnable = v; }, selected, 0,
     sp::updateExtRspDxRfNotch},
};
constexpr optionRow dabNotchRows[] = {
    {"RSPduo", [](sp::deviceParams& p, bool v) { p.channelA->rspDuo.rfDabNotchEnable = v; }, sp::tunerA,
     sp::updateRspDuoDabNotch, 0},
    {"RSP1A", [](sp::deviceParams& p, bool v) { p.device->rsp1a.rfDabNotchEnable = v; }, selected,
     sp::updateRsp1aDabNotch, 0},
    {"RSPdx", [](sp::deviceParams& p, bool v) { p.device->rspDx.rfDabNotchEnable = v; }, selected, 0,
     sp::updateExtRspDxDabNotch},
};
constexpr optionRow clockOutRows[] = {
    {"RSPduo", [](sp::deviceParams& p, bool v) { p.device->rspDuo.extRefOutputEnable = v ? 1 : 0; }, selected,
     sp::updateRspDuoRefClockOut, 0},
};

struct optionTable {
  asyncProperty<bool> SDRPlayRadio::*property;
  std::span<const optionRow> rows;
  const char* logText;
};

// RSP2 antenna ports in channel A's record.
constexpr int32_t rsp2AntennaA = 5;
constexpr int32_t rsp2AntennaB = 6;
// Must equal the value of the "Hi-Z" item in rsp2Antennas, because the Antenna property is
// compared with it.
constexpr int32_t rsp2HiZ = 2;

// The caller holds the state lock while records is read. A missing record gives 0, so a radio with
// one receiver can still ask for the second.
int64_t frequencyOf(const std::vector<receiverRecord>& records, std::size_t index) {
  return index < records.size() ? records[index].frequency : 0;
}

}  // namespace

// tuneObject_ gets its own executor on the creator's pool, so a tuning call does not occupy the
// queue that processes samples. The first receiver record is added before the change handlers are
// attached at the end.
SDRPlayRadio::SDRPlayRadio(const std::shared_ptr<syncTask>& creator)
    : Radio(creator),
      tuneObject_(std::make_shared<asyncObject>(creator ? makeSyncTask(creator->pool()) : nullptr)) {
  for (const auto& r : offeredRates) SampleRates.add(makeValueLabelItem(executor(), r.value, r.label));
  receiverRecord first;
  first.chunk = buff<complexFloat>(512);
  first.frequency = firstChannelHz;
  first.sampleRate = dualTunerRate;
  appendReceiver(std::move(first));
  setAvoidCentreInPassband(true);
  setAdcRebind(false);

  rxGain.onChange = [this] { applyGain(); };
  rxGain2.onChange = [this] { applyGain2(); };
  ClockOut.onChange = [this] { applyOption(clockOutOption); };
  Model.onChange = [this] { applyModel(); };
  SampleRate.onChange = [this] { applySampleRate(); };
  BiasT.onChange = [this] { applyOption(biasTOption); };
  RFNotch.onChange = [this] { applyOption(rfNotchOption); };
  DABNotch.onChange = [this] { applyOption(dabNotchOption); };
  Antenna.onChange = [this] { applyOption(antennaOption); };
  frequencyCalibration.onChange = [this] { updateFrequencies(); };
}

// The API's callbacks carry this object as a raw pointer, so the device is closed here, before the
// members are destroyed.
SDRPlayRadio::~SDRPlayRadio() { closeDevice(); }

std::shared_ptr<SDRPlayRadio> SDRPlayRadio::makeForApi(std::shared_ptr<syncTask> globalExecutor) {
  return std::make_shared<SDRPlayRadio>(globalExecutor);
}

// Tells the API which already written record fields to take over. The caller holds deviceLock_ and
// has a selected device. text is a format string with one {} for the API's error text.
bool SDRPlayRadio::update(int32_t tuner, int32_t reason, int32_t extension, const char* text) {
  const auto err = api_.sdrplay_api_Update(device_->device, tuner, reason, extension);
  if (err == sp::success) return true;
  spdlog::error(fmt::runtime(text), api_.errorText(err));
  return false;
}

// ---- Model and sample rate ----

void SDRPlayRadio::appendDuoReceiver() {
  // The lock spans both the size check and the append, so the list cannot change between them.
  const auto l = lockState();
  // A second RSPduo selection finds the record already there.
  if (receiverRecords().size() >= 2) return;
  receiverRecord second;
  second.chunk = buff<complexFloat>(512);
  second.frequency = firstChannelHz;
  second.sampleRate = dualTunerRate;
  second.adc = 1;
  appendReceiver(std::move(second));
}

void SDRPlayRadio::applyModel() {
  maxRxIFGain.set(maxIfGain, true);
  minRxIFGain.set(minIfGain, true);
  const modelRow* m = findModel(Model.get());
  if (!m) return;
  const bool duo = std::strcmp(m->name, "RSPduo") == 0;
  if (duo) HasClockOut.set(true, true);
  maxRxRFGain.set(m->maxRfGain, true);
  minRxRFGain.set(0, true);
  if (duo) {
    maxRxRFGain2.set(duoMaxRfGain2, true);
    minRxRFGain2.set(0, true);
  }
  for (const auto& a : m->antennas) Antennas.add(makeValueLabelItem(executor(), a.value, a.label));
  // At the dual-tuner rate an RSPduo gets its second receiver here. At other rates the counts are
  // left as they are, and applySampleRate sets them when the rate changes.
  if (duo && SampleRate.get() == dualTunerRate) {
    maxHwReceivers.set(2, true);
    maxADCs.set(2, true);
    appendDuoReceiver();
  }
}

// Compares the records with the table row first and overwrites them afterwards, so the returned
// mask names just the fields that differ. Going from 768000 to 192000 changes decimation 4 to 16
// and bandwidth 600 to 200, which gives updateDecimation | updateBandwidth. An unlisted rate
// returns 0 and leaves the records alone.
uint32_t SDRPlayRadio::mapSampleRate(int32_t rate, sp::deviceParams& device, sp::channelParams& channel) {
  const auto row = std::find_if(std::begin(rates), std::end(rates), [rate](const rateRow& r) { return r.rate == rate; });
  if (row == std::end(rates)) return 0;
  auto& decimation = channel.control.decimation;
  uint32_t reasons = 0;
  if (decimation.factor != row->decimation) reasons |= sp::updateDecimation;
  if (device.device->fsFreq.fsHz != row->sampleFrequencyHz) reasons |= sp::updateSampleFrequency;
  if (channel.tuner.bandwidth != row->bandwidthKhz) reasons |= sp::updateBandwidth;
  if (channel.tuner.ifFrequency != row->ifKhz) reasons |= static_cast<uint32_t>(sp::updateIf);
  decimation.factor = row->decimation;
  decimation.enable = row->decimation != 1;
  // Set for the zero-IF rows and cleared for the one row with an IF of 1620 kHz.
  decimation.wideBandSignal = row->ifKhz == 0;
  device.device->fsFreq.fsHz = row->sampleFrequencyHz;
  channel.tuner.bandwidth = row->bandwidthKhz;
  channel.tuner.ifFrequency = row->ifKhz;
  return reasons;
}

void SDRPlayRadio::applySampleRate() {
  const int32_t rate = SampleRate.get();
  int32_t openSelection = 0;
  {
    const auto l = lockState();
    setAvoidCentreInPassband(rate != dualTunerRate);
  }
  {
    std::lock_guard<std::mutex> l(deviceLock_);
    if (isOpen()) {
      const uint32_t reasons = mapSampleRate(rate, *deviceParams_, *channelParams_);
      update(selection(), static_cast<int32_t>(reasons), 0, "sdrplay set smaple rate {}");
      // Kept for the restart test below, which runs after deviceLock_ is released. It stays 0 when
      // no device is open, and then nothing is restarted.
      openSelection = selection();
    }
  }
  {
    const auto l = lockState();
    setReceiverRates(rate);
  }
  if (Model.get() != "RSPduo") return;
  const bool dual = rate == dualTunerRate;
  maxHwReceivers.set(dual ? 2 : 1, true);
  maxADCs.set(dual ? 2 : 1, true);
  // Moving between one tuner and both takes a new selection of the device.
  if (openSelection != 0 && (openSelection == sp::tunerBoth) != dual) {
    // Both calls lock deviceLock_, which is not recursive, so they must run outside the block that
    // held it. Example: with both tuners selected, a change from 2000000 to 6144000 makes dual
    // false and brings the code here.
    stopRadio();
    startRadio();
  }
}

// ---- Gains and options ----

void SDRPlayRadio::applyGain() {
  std::lock_guard<std::mutex> l(deviceLock_);
  if (isOpen()) applyGainLocked();
}

void SDRPlayRadio::applyGain2() {
  std::lock_guard<std::mutex> l(deviceLock_);
  if (isOpen()) applyGain2Locked();
}

// The caller holds deviceLock_ and has checked isOpen. On an RSP1A, with a range of 0 to 9, an
// rxGain of 7 gives state 2 and the full gain of 9 gives state 0. An unchanged state makes no API
// call.
void SDRPlayRadio::applyGainLocked() {
  // The LNA state counts attenuation steps; its byte is the low byte of the difference.
  const auto state = static_cast<uint8_t>(maxRxRFGain.get() + minRxRFGain.get() - rxGain.get());
  if (channelParams_->tuner.gain.lnaState == state) return;
  channelParams_->tuner.gain.lnaState = state;
  update(sp::tunerA, sp::updateGain, 0, "sdrplay set gain {}");
}

// Does the same for tuner B, whose record exists only when channelB is set. With the range 0 to 9,
// an rxGain2 of 4 gives state 5.
void SDRPlayRadio::applyGain2Locked() {
  if (Model.get() != "RSPduo" || !deviceParams_->channelB) return;
  const auto state = static_cast<uint8_t>(maxRxRFGain2.get() + minRxRFGain2.get() - rxGain2.get());
  if (deviceParams_->channelB->tuner.gain.lnaState == state) return;
  deviceParams_->channelB->tuner.gain.lnaState = state;
  update(sp::tunerB, sp::updateGain, 0, "sdrplay set gain2 {}");
}

void SDRPlayRadio::applyOption(int which) {
  std::lock_guard<std::mutex> l(deviceLock_);
  if (isOpen()) applyOptionLocked(which, true);
}

// With apply false only the records are written, which is what startRadio needs before the stream
// is initialised; with apply true the API is also told. The caller holds deviceLock_ and has valid
// records.
void SDRPlayRadio::applyOptionLocked(int which, bool apply) {
  // Indexed by the option value, so the order must follow the enum. antennaOption has no entry and
  // has to leave before the lookup.
  static const optionTable tables[] = {
      {&SDRPlayRadio::BiasT, biasTRows, "sdrplay set biasT {}"},
      {&SDRPlayRadio::RFNotch, rfNotchRows, "sdrplay set rfnotch {}"},
      {&SDRPlayRadio::DABNotch, dabNotchRows, "sdrplay set dabnotch {}"},
      {&SDRPlayRadio::ClockOut, clockOutRows, "sdrplay set clockout {}"},
  };
  if (which == antennaOption) return applyAntennaLocked(apply);
  const std::string& model = Model.get();
  if (which == rfNotchOption && model == "RSPduo") return applyRfNotchDuoLocked(apply);
  const optionTable& table = tables[which];
  const bool value = (this->*table.property).get();
  for (const auto& row : table.rows) {
    if (model != row.model) continue;
    row.write(*deviceParams_, value);
    if (apply) update(row.tuner == selected ? selection() : row.tuner, row.reason, row.extension, table.logText);
    // A model has at most one row in a table. A model without a row falls through the loop, and
    // the property then has no effect on the device.
    return;
  }
}

// The notch to switch depends on the port of tuner 1: port 1 uses the AM notch, and only while
// tuner A alone is selected, and port 0 uses the RF notch. In the remaining case neither record
// changes.
void SDRPlayRadio::applyRfNotchDuoLocked(bool apply) {
  const bool value = RFNotch.get();
  auto& duo = channelParams_->rspDuo;
  if (selection() == sp::tunerA && duo.tuner1AmPortSel == 1) {
    duo.tuner1AmNotchEnable = value;
    if (apply) update(selection(), sp::updateRspDuoTuner1AmNotch, 0, "sdrplay set rfnotch {}");
  }
  if (duo.tuner1AmPortSel == 0) {
    duo.rfNotchEnable = value;
    if (apply) update(sp::tunerA, sp::updateRspDuoRfNotch, 0, "sdrplay set rfnotch {}");
  }
}

void SDRPlayRadio::applyAntennaLocked(bool apply) {
  constexpr const char* text = "sdrplay set antenna {}";
  const int32_t a = Antenna.get();
  const std::string& model = Model.get();
  if (model == "RSP2") {
    auto& rsp2 = channelParams_->rsp2;
    int32_t reason = sp::updateRsp2AmPort;
    if (a == rsp2HiZ) {
      // antennaSel keeps its value while the Hi-Z port is in use, since that port is chosen by
      // amPortSel alone.
      rsp2.amPortSel = 1;
    } else {
      rsp2.antennaSel = a != 0 ? rsp2AntennaB : rsp2AntennaA;
      reason = sp::updateRsp2Antenna;
      // Leaving the Hi-Z port is the port change alone.
      if (rsp2.amPortSel == 1) {
        rsp2.amPortSel = 0;
        reason = sp::updateRsp2AmPort;
      }
    }
    if (apply) update(selection(), reason, 0, text);
  } else if (model == "RSPduo") {
    // Antenna is a free integer, so values outside the two ports are dropped before they reach the
    // record.
    if (a != 0 && a != 1) return;
    auto& port = channelParams_->rspDuo.tuner1AmPortSel;
    // Taken before the record is overwritten. The record is updated even when apply is false, so
    // that the coming Init starts on the chosen port.
    const bool changed = port != a;
    port = a;
    if (changed && apply) update(sp::tunerA, sp::updateRspDuoAmPort, 0, text);
  } else if (model == "RSPdx") {
    if (a >= 0 && a <= 2) deviceParams_->device->rspDx.antennaSel = a;
    if (apply) update(selection(), 0, sp::updateExtRspDxAntenna, text);
  }
}

// ---- Start and stop ----

void SDRPlayRadio::startRadio() {
  if (!api_.loaded()) return;
  // A second start would forget the open device; closing it first keeps it releasable.
  closeDevice();
  // A radio without channels gets one at 99 MHz, so that the new stream has a channel to serve.
  if (channels().empty()) addVtrx(firstChannelHz, 0, 0);
  if (const auto err = api_.sdrplay_api_LockDeviceApi(); err != sp::success)
    spdlog::error("sdrplay_api_LockDeviceApi {}", api_.errorText(err));
  bool started = false;
  {
    std::lock_guard<std::mutex> l(deviceLock_);
    // No real frequency equals 0, so the first doTune after a start finds a difference and tunes.
    tunedFrequency_ = tunedFrequency2_ = 0.0;
    // A new stream has no frequency update outstanding; without this the first tune after a
    // restart would wait out the pacing with the tuner at its start frequency.
    tuneReady_.store(true);
    // The lambda lets a failed step return early while the API unlock at the end still runs. Once
    // the device is selected, a failure leaves device_ set, so that closeDevice can release it.
    [&] {
      uint32_t count = 0;
      if (const auto err = api_.sdrplay_api_GetDevices(devices_.data(), &count, sp::maxDevices); err != sp::success) {
        spdlog::error("sdrplay_api_GetDevices {}", api_.errorText(err));
        return;
      }
      const std::string& serial = SerialNo.get();
      for (uint32_t k = 0; k < std::min(count, sp::maxDevices); ++k) {
        const auto& name = devices_[k].serialNumber;
        // Points into the member devices_, which must not be refilled while the device is
        // selected; closeDevice has run before the list is read again. If two entries share the
        // serial, the last one is taken.
        if (std::string(name, strnlen(name, sizeof name)) == serial) device_ = &devices_[k];
      }
      if (!device_) {
        spdlog::error("sdrplay Serial not found");
        return;
      }
      // Tuner and mode belong to the selection, so they are set before SelectDevice. A device that
      // is not an RSPduo, or one that does not offer master mode, keeps the values the API listed.
      if (device_->hardwareVersion == sp::hwRspDuo && (device_->dualTunerMode & sp::masterModeAvailable)) {
        const bool dual = SampleRate.get() == dualTunerRate;
        device_->tuner = dual ? sp::tunerBoth : sp::tunerA;
        device_->dualTunerMode = dual ? sp::dualTunerMode : sp::singleTunerMode;
      }
      if (const auto err = api_.sdrplay_api_SelectDevice(device_); err != sp::success) {
        spdlog::error("sdrplay_api_SelectDevice {}", api_.errorText(err));
        // Nothing was selected, so closeDevice must find nothing to release.
        device_ = nullptr;
        return;
      }
      if (const auto err = api_.sdrplay_api_GetDeviceParams(device_->device, &deviceParams_); err != sp::success) {
        spdlog::error("sdrplay_api_GetDeviceParams {}", api_.errorText(err));
        deviceParams_ = nullptr;
        return;
      }
      // Without parameter records the device still streams; only its settings stay untouched.
      if (!deviceParams_)
        spdlog::error("sdrplay deviceParams == nullptr");
      else
        channelParams_ = deviceParams_->channelA;
      // Written before Init, so the stream begins with these settings and needs no update calls.
      if (channelParams_) writeStartParams();
      // Published before Init because event callbacks can arrive while Init is still running, and
      // onEvent takes its handle from here. It cannot wait for deviceLock_, which this thread
      // holds during the call.
      streamDevice_.store(device_->device);
      if (const auto err = api_.sdrplay_api_Init(device_->device, &callbackFns_, this); err != sp::success) {
        streamDevice_.store(nullptr);
        spdlog::error("sdrplay_api_Init {}", api_.errorText(err));
        return;
      }
      streaming_ = true;
      if (isOpen()) {
        applyGainLocked();
        applyGain2Locked();
      }
      started = true;
    }();
  }
  if (started) {
    // The list only changes on this executor.
    const auto list = channels();
    // Runs after deviceLock_ is released and only for a started stream; it gives the channels
    // their receivers again.
    for (const auto& channel : list) assignReceivers(channel->vfo.get(), channel.get(), channel->ADCs.get());
    std::fputs("radio started\r\n", stdout);
  }
  if (const auto err = api_.sdrplay_api_UnlockDeviceApi(); err != sp::success)
    spdlog::error("sdrplay_api_UnLockDeviceApi {}", api_.errorText(err));
}

// The caller holds deviceLock_ and has set device_, deviceParams_ and channelParams_. Nothing here
// calls the API; the values take effect through the Init that follows.
void SDRPlayRadio::writeStartParams() {
  mapSampleRate(SampleRate.get(), *deviceParams_, *channelParams_);
  channelParams_->tuner.rfFreq.rfHz = startFrequencyHz;
  auto agcOnSetPoint = [](sp::channelParams& c) {
    c.control.agc.mode = sp::agcControlledBySetPoint;
    c.control.agc.setPointDbfs = -30;
    c.control.agc.attackMs = 500;
    c.control.agc.decayMs = 500;
    c.control.agc.decayDelayMs = 200;
    c.control.agc.decayThresholdDb = 5;
  };
  // Channel B is prepared only when both tuners were selected.
  if (device_->hardwareVersion == sp::hwRspDuo && device_->dualTunerMode == sp::dualTunerMode &&
      deviceParams_->channelB) {
    deviceParams_->channelB->tuner.rfFreq.rfHz = startFrequencyHz;
    agcOnSetPoint(*deviceParams_->channelB);
  }
  for (int o : {biasTOption, rfNotchOption, dabNotchOption, antennaOption, clockOutOption})
    applyOptionLocked(o, false);
  agcOnSetPoint(*channelParams_);
}

void SDRPlayRadio::stopRadio() { closeDevice(); }

// Does nothing without a selected device, so stopRadio, startRadio and the destructor can call it
// in any state. The stream is ended first, then the device is released, and the pointers are
// cleared last.
void SDRPlayRadio::closeDevice() {
  std::lock_guard<std::mutex> l(deviceLock_);
  if (!device_) return;
  // A device whose Init failed was never initialised; it is released all the same.
  if (streaming_) {
    if (const auto err = api_.sdrplay_api_Uninit(device_->device); err != sp::success) {
      spdlog::error("sdrplay_api_Uninit {}", api_.errorText(err));
      // The pointers and streaming_ are kept, so a later call tries Uninit again instead of
      // releasing a device that still streams.
      return;
    }
    streaming_ = false;
  }
  // Cleared once the stream has ended, so an event handled later finds no handle and makes no call
  // on the released device.
  streamDevice_.store(nullptr);
  if (const auto err = api_.sdrplay_api_ReleaseDevice(device_); err != sp::success)
    spdlog::error("sdrplay_api_ReleaseDevice {}", api_.errorText(err));
  device_ = nullptr;
  // The records belong to the API and are not used after the release. doTune takes a null
  // channelParams_ as the sign that there is nothing to tune.
  channelParams_ = nullptr;
  deviceParams_ = nullptr;
}

void SDRPlayRadio::addReceiver(int64_t frequency) {
  receiverRecord r;
  r.chunk = buff<complexFloat>(512);
  r.frequency = frequency;
  r.sampleRate = dualTunerRate;
  appendReceiver(std::move(r));
  std::fputs("ahwr #############\n", stdout);
}

// ---- Retuning ----

void SDRPlayRadio::updateFrequencies() {
  // The queued item holds a strong reference, so the radio outlives its own tuning. While the
  // object is being constructed or destroyed the lock fails and nothing is queued.
  auto self = std::static_pointer_cast<SDRPlayRadio>(weak_from_this().lock());
  if (!self) return;
  tuneObject_->queueSeqItem("dotune", [self] { self->doTune(); });
}

// Allows one frequency change at a time. After a successful change tuneReady_ stays false until
// the stream reports it or 601 ms pass. If both tuners need a change, tuner A goes first and tuner
// B is skipped until a later pass; NewData queues such passes regularly.
void SDRPlayRadio::doTune() {
  const auto now = clock_();
  if (!tuneReady_.load() && now - lastTuneTime_ >= retuneAfter) tuneReady_.store(true);
  int64_t f0 = 0, f1 = 0;
  std::size_t records = 0;
  {
    // The frequencies are copied out so that the state lock is released before deviceLock_ is
    // taken.
    const auto l = lockState();
    records = receiverRecords().size();
    f0 = frequencyOf(receiverRecords(), 0);
    f1 = frequencyOf(receiverRecords(), 1);
  }
  const double calibration = frequencyCalibration.get();
  const bool duo = Model.snapshot() == "RSPduo";
  std::lock_guard<std::mutex> l(deviceLock_);
  // channelParams_ is set after device_ and cleared together with it, so past this test both
  // device_ and deviceParams_ are valid.
  if (!channelParams_) return;
  auto tune = [&](sp::channelParams& channel, int32_t tuner, double f, double& tuned) {
    if (f == tuned || !tuneReady_.load()) return;
    channel.tuner.rfFreq.rfHz = f;
    if (api_.sdrplay_api_Update(device_->device, tuner, sp::updateRfFrequency, 0) == sp::success) {
      // Recorded only on success, so after a failure the frequencies still differ and the next
      // pass tries again.
      tuned = f;
      tuneReady_.store(false);
    }
    lastTuneTime_ = now;
  };
  // The calibration is a factor: 99000000 Hz with 1.000001 tunes to 99000099 Hz. Since the product
  // is what gets compared, a new calibration alone also causes a retune.
  tune(*channelParams_, sp::tunerA, static_cast<double>(f0) * calibration, tunedFrequency_);
  if (duo && records >= 2 && device_->dualTunerMode == sp::dualTunerMode && deviceParams_->channelB)
    tune(*deviceParams_->channelB, sp::tunerB, static_cast<double>(f1) * calibration, tunedFrequency2_);
}

// ---- Streaming ----

void SDRPlayRadio::streamCallbackA(int16_t* i, int16_t* q, sp::streamParams* params, uint32_t count, uint32_t,
                                   void* context) {
  // The last argument is the tuner index, 0 for A and 1 for B. It selects the block, gain scale
  // and peak used from here on.
  if (context) static_cast<SDRPlayRadio*>(context)->onStream(i, q, params, count, 0);
}

void SDRPlayRadio::streamCallbackB(int16_t* i, int16_t* q, sp::streamParams* params, uint32_t count, uint32_t,
                                   void* context) {
  if (context) static_cast<SDRPlayRadio*>(context)->onStream(i, q, params, count, 1);
}

void SDRPlayRadio::onStream(const int16_t* i, const int16_t* q, const sp::streamParams* params, uint32_t count,
                            int32_t t) {
  // A count beyond int32 is no packet the API makes; it is not buffered.
  if (count > 0 && count <= static_cast<uint32_t>(INT32_MAX / blockPackets))
    bufferStreamData(i, q, static_cast<int32_t>(count), t);
  // This only permits the next change; the tuning itself waits for the next queued doTune, so the
  // API's stream thread makes no update call here.
  if (params && params->rfChanged) tuneReady_.store(true);
}

// Hands over just the filled part of the tuner's block. Its callers replace the block with fresh()
// before they write again, so samples already handed to NewData are not overwritten.
void SDRPlayRadio::postBlock(int32_t t) {
  const auto ti = static_cast<std::size_t>(t);
  const auto n = static_cast<uint64_t>(blockFill_[ti]);
  auto i = buff<int16_t>::slice(iBlock_[ti], 0, n);
  auto q = buff<int16_t>::slice(qBlock_[ti], 0, n);
  blockFill_[ti] = 0;
  // A radio being destroyed takes no more blocks.
  auto self = std::static_pointer_cast<SDRPlayRadio>(weak_from_this().lock());
  if (!self) return;
  queueSeqItem("NewData", [self = std::move(self), i = std::move(i), q = std::move(q), t]() mutable {
    self->NewData(std::move(i), std::move(q), t);
  });
}

// A block holds eight packets of the current size. With 1000 samples a packet its capacity is
// 8000, and the ninth packet posts it before being stored in a new one. If packets shrink to 500
// the capacity becomes 4000, so the part already filled is posted first and no sample is lost.
void SDRPlayRadio::bufferStreamData(const int16_t* i, const int16_t* q, int32_t count, int32_t t) {
  const auto ti = static_cast<std::size_t>(t);
  const auto capacity = static_cast<uint64_t>(blockPackets) * static_cast<uint64_t>(count);
  auto fresh = [&] {
    iBlock_[ti] = buff<int16_t>(capacity);
    qBlock_[ti] = buff<int16_t>(capacity);
    blockFill_[ti] = 0;
  };
  if (iBlock_[ti].count != capacity) {
    if (blockFill_[ti] > 0) postBlock(t);
    fresh();
  }
  if (static_cast<uint64_t>(blockFill_[ti]) + static_cast<uint64_t>(count) > iBlock_[ti].count) {
    postBlock(t);
    fresh();
  }
  const auto at = static_cast<std::size_t>(blockFill_[ti]);
  const auto n = static_cast<std::size_t>(count);
  // The copy is needed because the block is processed later on another queue, after the callback
  // has returned its arrays to the API.
  std::memcpy(iBlock_[ti].data + at, i, n * sizeof(int16_t));
  std::memcpy(qBlock_[ti].data + at, q, n * sizeof(int16_t));
  blockFill_[ti] += count;
}

void SDRPlayRadio::NewData(buff<int16_t> i, buff<int16_t> q, int32_t t) {
  const auto s = static_cast<float>(t == 0 ? gainScale_.load() : gainScale2_.load());
  const uint64_t n = i.count;
  if (n == 0) return;
  // Samples of tuner B are dropped until a second receiver record exists to take them.
  if (t != 0 && receiverRecords().size() < 2) return;
  const int16_t* is = i.data;
  const int16_t* qs = q.data;
  // |Q| in 16 bits: -32768 stays negative and never raises the peak.
  int16_t p = 0;
  processRxChunk(
      [&](complexFloat* destination, uint64_t k) {
        // processRxChunk may ask for the block in pieces of k samples. The source pointers advance
        // with each piece, and p carries the running peak from one to the next.
        p = sdrplayConvert(is, qs, destination, k, s, p);
        is += k;
        qs += k;
      },
      n, t);
  // Both tuners add to this one count. At a rate of 2000000 the test below passes from 402000
  // samples on, where the whole milliseconds first reach 201.
  levelSampleCount_ += static_cast<int64_t>(n);
  double& peak = t == 0 ? peak_ : peak2_;
  // A peak of 8092 becomes 0.5. The larger value is kept until the meters are published, so a
  // short burst is not hidden by quieter blocks after it.
  peak = std::max(peak, p / peakDivisor);
  const int64_t rate = SampleRate.get();
  // A rate of 0 or below has no meter period.
  if (rate <= 0 || levelSampleCount_ * 1000 / rate <= 200) return;
  levelSampleCount_ = 0;
  adcPeak.set(peak_, true);
  peak_ = 0.0;
  adcPeak2.set(peak2_, true);
  peak2_ = 0.0;
  // The regular retry for tuning: a change that doTune had to put off, or that failed, is
  // attempted again here without a new request.
  updateFrequencies();
}

// ---- Events ----

void SDRPlayRadio::eventCallback(int32_t event, int32_t tuner, sp::eventParams* params, void* context) {
  if (context) static_cast<SDRPlayRadio*>(context)->onEvent(event, tuner, params);
}

// Runs on the API's thread without deviceLock_. It therefore passes results on through atomics or
// the radio's queue instead of touching the records.
void SDRPlayRadio::onEvent(int32_t event, int32_t tuner, const sp::eventParams* params) {
  switch (event) {
    case sp::eventGainChange: {
      const double g = params->gain.currentGainDb;
      // The scale falls as the gain rises, so levels stay related to the antenna input. With a
      // calibration of 1, a gain of 20 dB gives 1/32768 and 40 dB gives a tenth of that.
      const double scale = 10.0 / std::pow(10.0, g / 20.0) * (1.0 / 32768) * rxLevelCalibration.get();
      if (tuner == sp::tunerA) gainScale_.store(scale);
      if (tuner == sp::tunerB) gainScale2_.store(scale);
      break;
    }
    case sp::eventPowerOverloadChange: {
      void* handle = streamDevice_.load();
      if (!handle) break;
      const bool flag = params->powerOverload.changeType == sp::overloadDetected;
      auto self = std::static_pointer_cast<SDRPlayRadio>(weak_from_this().lock());
      if (self && tuner == sp::tunerA)
        queueSeqItem("Set Overload", [self, flag] { self->adcOverload.set(flag, true); });
      if (self && tuner == sp::tunerB)
        queueSeqItem("Set Overload 2", [self, flag] { self->adcOverload2.set(flag, true); });
      // Acknowledges both the start and the end of an overload, even when the radio is already
      // going away and nothing was queued.
      api_.sdrplay_api_Update(handle, tuner, sp::updateOverloadAcknowledged, 0);
      break;
    }
    // A removed device is only reported; the selection and the records stay as they are until the
    // radio is stopped.
    case sp::eventDeviceRemoved:
      std::printf("sdrplay_api_EventCb: %s\n", "sdrplay_api_DeviceRemoved");
      std::fflush(stdout);
      break;
    case sp::eventRspDuoModeChange:
      break;
    default:
      std::printf("sdrplay_api_EventCb: %d, unknown event\n", event);
      std::fflush(stdout);
      break;
  }
}

}  // namespace vc
