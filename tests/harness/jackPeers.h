// Peers on the JACK server that tools/test.sh starts: helper programs run as child processes
// and a lookup of the MIDI sources the server offers.
#pragma once

#include <alsa/asoundlib.h>
#include <signal.h>
#include <sys/prctl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>
#include <mutex>
#include <string>
#include <vector>

#include <RtMidi.h>

namespace vc::test {

// A helper program that ends with the test: stopped by its pid when the test is done, and by
// the kernel when the test process dies first (a crash must leave nothing running). The kernel
// ties that to the thread that starts the child, so tests start children on their main thread.
class childProcess {
 public:
  explicit childProcess(std::vector<std::string> args) {
    std::vector<char*> argv;
    for (auto& a : args) argv.push_back(a.data());
    argv.push_back(nullptr);
    const pid_t parent = ::getpid();
    pid_ = ::fork();
    if (pid_ == 0) {
      // Only async-signal-safe calls between fork and exec: the test process has threads.
      ::prctl(PR_SET_PDEATHSIG, SIGKILL);
      if (::getppid() != parent) ::_exit(127);
      ::execvp(argv[0], argv.data());
      ::_exit(127);
    }
  }
  childProcess(const childProcess&) = delete;
  childProcess& operator=(const childProcess&) = delete;
  ~childProcess() {
    if (pid_ > 0) {
      ::kill(pid_, SIGTERM);
      ::waitpid(pid_, nullptr, 0);
    }
  }
  bool running() const { return pid_ > 0; }

 private:
  pid_t pid_ = -1;
};

inline void dropAlsaError(const char*, int, const char*, int, const char*, ...) {}

// The engine's MIDI ports go through JACK only where no ALSA sequencer opens; the JACK MIDI
// tests need that and the server of tools/test.sh.
inline bool midiOverJack() {
  if (!std::getenv("VESTA_JACK_SERVER")) return false;
  snd_lib_error_set_handler(dropAlsaError);
  snd_seq_t* seq = nullptr;
  if (snd_seq_open(&seq, "default", SND_SEQ_OPEN_DUPLEX, 0) < 0) return true;
  snd_seq_close(seq);
  return false;
}

inline bool jackMidiSourceExists(const std::string& name) {
  RtMidiIn lister(RtMidi::UNIX_JACK, "vc-test-lister");
  for (unsigned i = 0; i < lister.getPortCount(); ++i)
    if (lister.getPortName(i) == name) return true;
  return false;
}

// A MIDI input of the test's own that keeps every message it hears: on a virtual port (a
// destination other clients send to) or connected to a source by name.
class midiRecorder {
 public:
  using message = std::vector<unsigned char>;

  explicit midiRecorder(const std::string& clientName) : in_(RtMidi::UNIX_JACK, clientName) {
    in_.ignoreTypes(false, false, false);
    in_.setCallback(onMessage, this);
  }
  midiRecorder(const midiRecorder&) = delete;
  midiRecorder& operator=(const midiRecorder&) = delete;
  // No cancelCallback: it can empty RtMidi's callback slot while JACK's thread is about to call
  // it. Destroying the input ends its client, after which the callback never runs.

  void openVirtual(const std::string& portName) { in_.openVirtualPort(portName); }
  bool listenTo(const std::string& source) {
    for (unsigned i = 0; i < in_.getPortCount(); ++i)
      if (in_.getPortName(i) == source) {
        in_.openPort(i, "witness");
        return in_.isPortOpen();
      }
    return false;
  }

  std::vector<message> heard() const {
    std::lock_guard<std::mutex> l(lock_);
    return heard_;
  }
  std::size_t count() const {
    std::lock_guard<std::mutex> l(lock_);
    return heard_.size();
  }
  void clear() {
    std::lock_guard<std::mutex> l(lock_);
    heard_.clear();
  }

 private:
  static void onMessage(double, message* m, void* user) {
    auto* self = static_cast<midiRecorder*>(user);
    std::lock_guard<std::mutex> l(self->lock_);
    self->heard_.push_back(*m);
  }

  mutable std::mutex lock_;
  std::vector<message> heard_;
  // Last: destroyed first, while what its callback touches still exists.
  RtMidiIn in_;
};

}  // namespace vc::test
