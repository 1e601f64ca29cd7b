// The sound-device layer the audio chain talks to. PortAudio is the real body; tests put a fake
// behind the same interface to drive callbacks and the clock by hand.
#pragma once

#include <cstdint>
#include <memory>
#include <string>

namespace vc::platform {

struct audioDeviceInfo {
  std::string name;
  int maxInputChannels = 0;
  int maxOutputChannels = 0;
};

// Callback results, as PortAudio numbers them.
enum audioCallbackResult : int { audioContinue = 0, audioComplete = 1, audioAbort = 2 };

// Frames of 32-bit float; input is mono, output interleaved stereo. dacTime is the time in
// seconds at which the first output frame reaches the converter.
using audioCallback = int (*)(const float* input, float* output, unsigned long frames, double dacTime,
                              void* user);
using audioFinishedCallback = void (*)(void* user);

struct audioStreamRequest {
  int device = -1;
  int channels = 1;
  bool input = true;
  double sampleRate = 48000.0;
  // The "-L" output variant: asks a WASAPI device for 128-frame buffers at zero latency; other
  // host APIs ignore it.
  bool lowLatency = false;
  audioCallback callback = nullptr;
  void* user = nullptr;
};

class audioStream {
 public:
  virtual ~audioStream() = default;
};

class audioBackend {
 public:
  virtual ~audioBackend() = default;

  // Safe to call more than once.
  virtual void initialize() = 0;
  // Negative on failure (the backend's error code).
  virtual int deviceCount() = 0;
  virtual audioDeviceInfo device(int index) = 0;
  // -1 when the host has none.
  virtual int defaultOutputDevice() = 0;
  virtual int defaultInputDevice() = 0;
  // Two-channel float output / one-channel float input at the given rate.
  virtual bool outputSupported(int device, double rate) = 0;
  virtual bool inputSupported(int device, double rate) = 0;

  // Error codes are the backend's; 0 is success.
  virtual int open(const audioStreamRequest& request, std::unique_ptr<audioStream>& stream) = 0;
  virtual int setFinishedCallback(audioStream& stream, audioFinishedCallback callback) = 0;
  virtual int start(audioStream& stream) = 0;
  virtual int stop(audioStream& stream) = 0;
  virtual int abort(audioStream& stream) = 0;
  virtual int close(std::unique_ptr<audioStream>& stream) = 0;
  virtual std::string errorText(int code) = 0;

  // The clock of position words, in nanoseconds.
  virtual int64_t nowNs() = 0;
};

// The process's PortAudio backend (ALSA and JACK host APIs on Linux, WASAPI where PortAudio has it).
audioBackend& portAudioBackend();

}  // namespace vc::platform
