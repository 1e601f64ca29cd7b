// Our declarations of the SDRplay API (version 3 interface) as far as this library calls it.
// The vendor's library is loaded at run time; records are laid out as the callers rely on them,
// and what lies beyond the named fields is kept as reserved space.
#pragma once

#include <cstddef>
#include <cstdint>

namespace vc::sdrplay {

// Every operation but GetErrorString and Close returns one; 0 is success.
using errorCode = int32_t;
inline constexpr errorCode success = 0;

inline constexpr uint32_t maxDevices = 6;

// Hardware version byte of a device entry.
inline constexpr uint8_t hwRsp1 = 1;
inline constexpr uint8_t hwRsp1A = 255;
inline constexpr uint8_t hwRsp2 = 2;
inline constexpr uint8_t hwRspDuo = 3;
inline constexpr uint8_t hwRspDx = 4;

// Tuner selection and dual-tuner mode of a device entry.
inline constexpr int32_t tunerA = 1;
inline constexpr int32_t tunerB = 2;
inline constexpr int32_t tunerBoth = 3;
inline constexpr int32_t singleTunerMode = 1;
inline constexpr int32_t dualTunerMode = 2;
inline constexpr int32_t masterModeAvailable = 0x4;

// One attached device as GetDevices fills it: 96 bytes.
struct deviceEntry {
  char serialNumber[64];  // NUL-terminated when shorter than the field
  uint8_t hardwareVersion;
  int32_t tuner;
  int32_t dualTunerMode;
  unsigned char reserved[12];
  void* device;  // the handle of the device operations
};
static_assert(sizeof(deviceEntry) == 96, "GetDevices fills 96-byte entries");
static_assert(offsetof(deviceEntry, serialNumber) == 0, "the serial number starts the entry");

// Channel AGC mode: the gain follows the set point.
inline constexpr int32_t agcControlledBySetPoint = 4;

// The device-wide parameter record; the radio writes the named fields and names them in Update.
struct deviceWideParams {
  double ppm;
  struct {
    double fsHz;
    uint8_t syncUpdate;
    uint8_t reCal;
  } fsFreq;
  struct {
    uint32_t sampleNum;
    uint32_t period;
  } syncUpdate;
  struct {
    uint8_t resetGainUpdate;
    uint8_t resetRfUpdate;
    uint8_t resetFsUpdate;
  } resetFlags;
  int32_t transferMode;
  uint32_t samplesPerPacket;
  struct {
    uint8_t rfNotchEnable;
    uint8_t rfDabNotchEnable;
  } rsp1a;
  struct {
    uint8_t extRefOutputEnable;
  } rsp2;
  struct {
    int32_t extRefOutputEnable;  // 0 or 1
  } rspDuo;
  struct {
    uint8_t hdrEnable;
    uint8_t biasTEnable;
    int32_t antennaSel;  // 0 A, 1 B, 2 C
    uint8_t rfNotchEnable;
    uint8_t rfDabNotchEnable;
  } rspDx;
};

// The parameter record of one tuner.
struct channelParams {
  struct {
    int32_t bandwidth;  // kHz
    int32_t ifFrequency;  // kHz
    int32_t loMode;
    struct {
      int32_t gainReductionDb;
      uint8_t lnaState;
      uint8_t syncUpdate;
      int32_t minGainReduction;
      float current, maximum, minimum;
    } gain;
    struct {
      double rfHz;
      uint8_t syncUpdate;
    } rfFreq;
    struct {
      uint8_t dcCal;
      uint8_t speedUp;
      int32_t trackTime;
      int32_t refreshRateTime;
    } dcOffsetTuner;
  } tuner;
  struct {
    struct {
      uint8_t dcEnable;
      uint8_t iqEnable;
    } dcOffset;
    struct {
      uint8_t enable;
      uint8_t factor;
      uint8_t wideBandSignal;
    } decimation;
    struct {
      int32_t mode;
      int32_t setPointDbfs;
      uint16_t attackMs;
      uint16_t decayMs;
      uint16_t decayDelayMs;
      uint16_t decayThresholdDb;
      int32_t syncUpdate;
    } agc;
    int32_t adsbMode;
  } control;
  struct {
    uint8_t biasTEnable;
  } rsp1a;
  struct {
    uint8_t biasTEnable;
    int32_t amPortSel;
    int32_t antennaSel;  // 5 antenna A, 6 antenna B
    uint8_t rfNotchEnable;
  } rsp2;
  struct {
    uint8_t biasTEnable;
    int32_t tuner1AmPortSel;
    uint8_t tuner1AmNotchEnable;
    uint8_t rfNotchEnable;
    uint8_t rfDabNotchEnable;
  } rspDuo;
  struct {
    int32_t hdrBandwidth;
  } rspDx;
};

struct deviceParams {
  deviceWideParams* device;
  channelParams* channelA;
  channelParams* channelB;  // null unless an RSPduo runs both tuners
};

// What a stream callback is given besides the samples; rfChanged is non-zero once a frequency
// update has taken effect.
struct streamParams {
  uint32_t firstSampleNum;
  int32_t grChanged;
  int32_t rfChanged;
  int32_t fsChanged;
  uint32_t numSamples;
};

// Event numbers and what the event callback's record holds for them.
inline constexpr int32_t eventGainChange = 0;
inline constexpr int32_t eventPowerOverloadChange = 1;
inline constexpr int32_t eventDeviceRemoved = 2;
inline constexpr int32_t eventRspDuoModeChange = 3;
inline constexpr int32_t overloadDetected = 0;
inline constexpr int32_t overloadCorrected = 1;
union eventParams {
  struct {
    uint32_t gainReductionDb;
    uint32_t lnaGainReductionDb;
    double currentGainDb;
  } gain;
  struct {
    int32_t changeType;
  } powerOverload;
  struct {
    int32_t changeType;
  } rspDuoMode;
};

using streamCallback = void (*)(int16_t* i, int16_t* q, streamParams* params, uint32_t count, uint32_t reset,
                                void* context);
using eventCallback = void (*)(int32_t event, int32_t tuner, eventParams* params, void* context);

// Stream callbacks of tuners A and B and the event callback, in this order.
struct callbackRecord {
  streamCallback streamA;
  streamCallback streamB;
  eventCallback event;
};

// Update reasons (third argument of Update).
inline constexpr int32_t updateSampleFrequency = 0x1;
inline constexpr int32_t updateRsp1aBiasT = 0x10;
inline constexpr int32_t updateRsp1aRfNotch = 0x20;
inline constexpr int32_t updateRsp1aDabNotch = 0x40;
inline constexpr int32_t updateRsp2BiasT = 0x80;
inline constexpr int32_t updateRsp2AmPort = 0x100;
inline constexpr int32_t updateRsp2Antenna = 0x200;
inline constexpr int32_t updateRsp2RfNotch = 0x400;
inline constexpr int32_t updateRspDuoRefClockOut = 0x1000;
inline constexpr int32_t updateGain = 0x8000;
inline constexpr int32_t updateRfFrequency = 0x20000;
inline constexpr int32_t updateBandwidth = 0x40000;
inline constexpr int32_t updateIf = 0x80000;
inline constexpr int32_t updateDecimation = 0x800000;
inline constexpr int32_t updateOverloadAcknowledged = 0x4000000;
inline constexpr int32_t updateRspDuoBiasT = 0x8000000;
inline constexpr int32_t updateRspDuoAmPort = 0x10000000;
inline constexpr int32_t updateRspDuoTuner1AmNotch = 0x20000000;
inline constexpr int32_t updateRspDuoRfNotch = 0x40000000;
inline constexpr int32_t updateRspDuoDabNotch = static_cast<int32_t>(0x80000000u);
// Extension bits (fourth argument of Update).
inline constexpr int32_t updateExtRspDxBiasT = 0x2;
inline constexpr int32_t updateExtRspDxAntenna = 0x4;
inline constexpr int32_t updateExtRspDxRfNotch = 0x8;
inline constexpr int32_t updateExtRspDxDabNotch = 0x10;

// Entry points.
using openFn = errorCode (*)();
using closeFn = errorCode (*)();
using apiVersionFn = errorCode (*)(float* version);
using lockDeviceApiFn = errorCode (*)();
using unlockDeviceApiFn = errorCode (*)();
using getDevicesFn = errorCode (*)(deviceEntry* devices, uint32_t* count, uint32_t max);
using selectDeviceFn = errorCode (*)(deviceEntry* device);
using releaseDeviceFn = errorCode (*)(deviceEntry* device);
using getErrorStringFn = const char* (*)(errorCode error);
using getDeviceParamsFn = errorCode (*)(void* device, deviceParams** params);
using initFn = errorCode (*)(void* device, callbackRecord* callbacks, void* context);
using uninitFn = errorCode (*)(void* device);
using updateFn = errorCode (*)(void* device, int32_t tuner, int32_t reason, int32_t extension);
// Entry points nobody calls: a library must export them, so only their presence is checked.
using uncalledFn = void (*)();

}  // namespace vc::sdrplay
