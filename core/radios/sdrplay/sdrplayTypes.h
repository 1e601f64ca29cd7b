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

// The records behind the device-parameter pointers belong to the radio that writes them.
struct deviceWideParams;
struct channelParams;
struct deviceParams {
  deviceWideParams* device;
  channelParams* channelA;
  channelParams* channelB;  // null unless an RSPduo runs both tuners
};

// Stream callbacks of tuners A and B and the event callback, in this order.
struct callbackRecord;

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
