// PortAudio body of the sound-device layer.
#include <jack/jack.h>
#include <portaudio.h>

#include <atomic>
#include <mutex>

#include "platform/alsaErrors.h"
#include "platform/audioBackend.h"
#include "platform/audioClock.h"

#if __has_include(<pa_win_wasapi.h>)
#include <pa_win_wasapi.h>
#define VC_HAVE_WASAPI 1
#endif

namespace vc::platform {

namespace {

// libjack complains on stderr while it looks for a server; that is no news to anyone.
void quietJack(const char*) {}

struct portAudioStream final : audioStream {
  PaStream* pa = nullptr;
  audioCallback callback = nullptr;
  // Cleared before the stream is closed, so closing a stream that already ended does not report
  // its end a second time.
  std::atomic<audioFinishedCallback> finished{nullptr};
  void* user = nullptr;
};

int trampoline(const void* input, void* output, unsigned long frames, const PaStreamCallbackTimeInfo* time,
               PaStreamCallbackFlags, void* record) {
  auto* s = static_cast<portAudioStream*>(record);
  return s->callback(static_cast<const float*>(input), static_cast<float*>(output), frames,
                     time ? time->outputBufferDacTime : 0.0, s->user);
}

void finishedTrampoline(void* record) {
  auto* s = static_cast<portAudioStream*>(record);
  if (auto f = s->finished.load()) f(s->user);
}

bool isWasapi(int device) {
#ifdef VC_HAVE_WASAPI
  const PaDeviceInfo* info = Pa_GetDeviceInfo(device);
  if (!info) return false;
  const PaHostApiInfo* host = Pa_GetHostApiInfo(info->hostApi);
  return host && host->type == paWASAPI;
#else
  (void)device;
  return false;
#endif
}

#ifdef VC_HAVE_WASAPI
// Thread priority and automatic format conversion, at the "Pro Audio" priority.
PaWasapiStreamInfo* wasapiInfo() {
  static PaWasapiStreamInfo info = [] {
    PaWasapiStreamInfo i{};
    i.size = sizeof(PaWasapiStreamInfo);
    i.hostApiType = paWASAPI;
    i.version = 1;
    i.flags = paWinWasapiThreadPriority | paWinWasapiAutoConvert;
    i.threadPriority = eThreadPriorityProAudio;
    return i;
  }();
  return &info;
}
#endif

PaStreamParameters parameters(int device, int channels, bool input) {
  PaStreamParameters p{};
  p.device = device;
  p.channelCount = channels;
  p.sampleFormat = paFloat32;
  if (const PaDeviceInfo* info = Pa_GetDeviceInfo(device))
    p.suggestedLatency = input ? info->defaultLowInputLatency : info->defaultLowOutputLatency;
#ifdef VC_HAVE_WASAPI
  if (isWasapi(device)) p.hostApiSpecificStreamInfo = wasapiInfo();
#endif
  return p;
}

// Every call into PortAudio holds one lock. Channels open, start, stop and close their streams on
// their own executors at once, and PortAudio is not made for that: its JACK host numbers the ports
// of a new stream from a counter it reads and raises around the registration, so two streams
// opened together asked for the same port names, the second registration failed and PortAudio's
// clean-up of that failure asserted; its requests to the JACK thread (add, start, stop, remove a
// stream) share one slot and one condition, so a second request overwrote the first. The
// callbacks never take the lock.
class portAudio final : public audioBackend {
 public:
  void initialize() override {
    std::call_once(quiet_, [] {
      quietAlsaErrors();
      jack_set_error_function(quietJack);
      jack_set_info_function(quietJack);
    });
    std::lock_guard<std::mutex> l(calls_);
    Pa_Initialize();
  }

  int deviceCount() override {
    std::lock_guard<std::mutex> l(calls_);
    return Pa_GetDeviceCount();
  }

  audioDeviceInfo device(int index) override {
    std::lock_guard<std::mutex> l(calls_);
    audioDeviceInfo d;
    if (const PaDeviceInfo* info = Pa_GetDeviceInfo(index)) {
      d.name = info->name ? info->name : "";
      d.maxInputChannels = info->maxInputChannels;
      d.maxOutputChannels = info->maxOutputChannels;
    }
    return d;
  }

  int defaultOutputDevice() override {
    std::lock_guard<std::mutex> l(calls_);
    return Pa_GetDefaultOutputDevice();
  }
  int defaultInputDevice() override {
    std::lock_guard<std::mutex> l(calls_);
    return Pa_GetDefaultInputDevice();
  }

  bool outputSupported(int device, double rate) override {
    std::lock_guard<std::mutex> l(calls_);
    const PaStreamParameters p = parameters(device, 2, false);
    return Pa_IsFormatSupported(nullptr, &p, rate) == paFormatIsSupported;
  }
  bool inputSupported(int device, double rate) override {
    std::lock_guard<std::mutex> l(calls_);
    const PaStreamParameters p = parameters(device, 1, true);
    return Pa_IsFormatSupported(&p, nullptr, rate) == paFormatIsSupported;
  }

  // A stream PortAudio failed to open has been cleaned up inside PortAudio: nothing of it is kept
  // or touched again.
  int open(const audioStreamRequest& r, std::unique_ptr<audioStream>& stream) override {
    std::lock_guard<std::mutex> l(calls_);
    auto s = std::make_unique<portAudioStream>();
    s->callback = r.callback;
    s->user = r.user;
    PaStreamParameters p = parameters(r.device, r.channels, r.input);
    unsigned long framesPerBuffer = paFramesPerBufferUnspecified;
    if (!r.input && r.lowLatency && isWasapi(r.device)) {
      p.suggestedLatency = 0;
      framesPerBuffer = 128;
    }
    const PaError e = Pa_OpenStream(&s->pa, r.input ? &p : nullptr, r.input ? nullptr : &p, r.sampleRate,
                                    framesPerBuffer, paNoFlag, trampoline, s.get());
    if (e != paNoError) return e;
    stream = std::move(s);
    return paNoError;
  }

  int setFinishedCallback(audioStream& stream, audioFinishedCallback callback) override {
    std::lock_guard<std::mutex> l(calls_);
    auto& s = static_cast<portAudioStream&>(stream);
    s.finished.store(callback);
    return Pa_SetStreamFinishedCallback(s.pa, callback ? finishedTrampoline : nullptr);
  }

  int start(audioStream& stream) override {
    std::lock_guard<std::mutex> l(calls_);
    return Pa_StartStream(static_cast<portAudioStream&>(stream).pa);
  }
  int stop(audioStream& stream) override {
    std::lock_guard<std::mutex> l(calls_);
    return Pa_StopStream(static_cast<portAudioStream&>(stream).pa);
  }
  int abort(audioStream& stream) override {
    std::lock_guard<std::mutex> l(calls_);
    return Pa_AbortStream(static_cast<portAudioStream&>(stream).pa);
  }

  int close(std::unique_ptr<audioStream>& stream) override {
    if (!stream) return paNoError;
    std::lock_guard<std::mutex> l(calls_);
    auto& s = static_cast<portAudioStream&>(*stream);
    s.finished.store(nullptr);
    const PaError e = Pa_CloseStream(s.pa);
    stream.reset();
    return e;
  }

  std::string errorText(int code) override {
    std::lock_guard<std::mutex> l(calls_);
    return Pa_GetErrorText(code);
  }

  int64_t nowNs() override { return monotonicNs(); }

 private:
  std::once_flag quiet_;
  std::mutex calls_;
};

}  // namespace

audioBackend& portAudioBackend() {
  // Never destroyed: callbacks of streams still open at exit may run until PortAudio stops them.
  static auto* backend = new portAudio;
  return *backend;
}

}  // namespace vc::platform
