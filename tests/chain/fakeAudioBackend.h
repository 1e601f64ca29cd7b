// A sound-device layer without devices of its own: the test lists devices, moves the clock and
// calls the stream callbacks itself.
#pragma once

#include <map>
#include <memory>
#include <set>
#include <string>
#include <vector>

#include "platform/audioBackend.h"

namespace vc::test {

// Stands in for a sound library by keeping all state in plain public fields that a test sets and
// reads. A stream starts in open, which passes ownership to the caller and keeps raw pointers for
// the test; start and stop only flip a flag, and close forgets the stream. Audio moves only when
// the test calls feedInput or playOutput, which run the stored callback on the calling thread.
struct fakeDevice {
  std::string name;
  int inputs = 0;
  int outputs = 0;
  // Rates are matched exactly, so 44100.0 is refused until the test adds it. The channel counts
  // play no part in that answer.
  std::set<double> inputRates{48000.0};
  std::set<double> outputRates{48000.0};
};

struct fakeStream : platform::audioStream {
  platform::audioStreamRequest request;
  platform::audioFinishedCallback finished = nullptr;
  bool running = false;
};

class fakeAudioBackend : public platform::audioBackend {
 public:
  std::vector<fakeDevice> devices;
  int defaultOutput = -1;
  int defaultInput = -1;
  // Nanoseconds, starting at one second; time stands still until the test writes a new value.
  int64_t now = 1000000000;
  // A nonzero code makes open fail before it creates or counts anything, and stays in force until
  // set back to 0.
  int failOpenWith = 0;
  int failStartWith = 0;
  int opens = 0;
  int closes = 0;
  // Not owned. Closing this stream sets it to null rather than back to an earlier stream still
  // open.
  fakeStream* last = nullptr;
  std::set<fakeStream*> live;

  void initialize() override {}
  int deviceCount() override { return static_cast<int>(devices.size()); }
  platform::audioDeviceInfo device(int i) override {
    // A negative index becomes a huge unsigned one, so at() throws for it just as for an index
    // past the end.
    const auto& d = devices.at(static_cast<std::size_t>(i));
    return {d.name, d.inputs, d.outputs};
  }
  int defaultOutputDevice() override { return defaultOutput; }
  int defaultInputDevice() override { return defaultInput; }
  bool outputSupported(int i, double rate) override {
    return devices.at(static_cast<std::size_t>(i)).outputRates.count(rate) > 0;
  }
  bool inputSupported(int i, double rate) override {
    return devices.at(static_cast<std::size_t>(i)).inputRates.count(rate) > 0;
  }
  int open(const platform::audioStreamRequest& r, std::unique_ptr<platform::audioStream>& stream) override {
    if (failOpenWith) return failOpenWith;
    auto s = std::make_unique<fakeStream>();
    s->request = r;
    // The raw pointer has to be taken before the move below, which leaves s empty.
    last = s.get();
    live.insert(last);
    ++opens;
    stream = std::move(s);
    return 0;
  }
  int setFinishedCallback(platform::audioStream& s, platform::audioFinishedCallback cb) override {
    static_cast<fakeStream&>(s).finished = cb;
    return 0;
  }
  int start(platform::audioStream& s) override {
    if (failStartWith) return failStartWith;
    static_cast<fakeStream&>(s).running = true;
    return 0;
  }
  int stop(platform::audioStream& s) override {
    static_cast<fakeStream&>(s).running = false;
    return 0;
  }
  int abort(platform::audioStream& s) override { return stop(s); }
  int close(std::unique_ptr<platform::audioStream>& s) override {
    // Closing an empty pointer succeeds without being counted, so a second close leaves closes
    // unchanged.
    if (!s) return 0;
    live.erase(static_cast<fakeStream*>(s.get()));
    if (last == s.get()) last = nullptr;
    ++closes;
    s.reset();
    return 0;
  }
  std::string errorText(int code) override { return "fake error " + std::to_string(code); }
  int64_t nowNs() override { return now; }

  // Runs an input stream's callback as PortAudio's thread would; returns its verdict, and ends
  // the stream (with its finished callback) when it asks to stop.
  int feedInput(fakeStream& s, const std::vector<float>& samples) {
    // The sample count is passed as the frame count, so input is one float per frame.
    const int verdict = s.request.callback(samples.data(), nullptr, samples.size(), 0.0, s.request.user);
    if (verdict != platform::audioContinue) {
      // Cleared first, so the finished callback already sees a stopped stream.
      s.running = false;
      if (s.finished) s.finished(s.request.user);
    }
    return verdict;
  }
  void playOutput(fakeStream& s, std::vector<float>& out, double dacTime) {
    // Output has two floats per frame: a buffer of 1024 floats asks for 512 frames. The verdict is
    // ignored, so running stays as it was.
    s.request.callback(nullptr, out.data(), out.size() / 2, dacTime, s.request.user);
  }

  // One nanosecond per tick would round badly; these keep tick arithmetic exact.
  static int64_t nsForTicks(int64_t ticks) { return (ticks * 1000000000 + 47999) / 48000; }
};

}  // namespace vc::test
