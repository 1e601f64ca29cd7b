// fldigi as the PSK tests' peer. Jobs are gathered, then run in one go by
// tests/modes/fldigiPeer.py, which starts a private headless fldigi (its own display, PulseAudio,
// configuration and network namespace), runs the jobs in turn in real time, and ends every
// process it started. Each test makes its own peer, so tests run side by side.
#pragma once

#include <cstdlib>
#include <fstream>
#include <string>
#include <vector>

#include "keyboardKit.h"

namespace vc::test {

class fldigiPeer {
 public:
  // fldigi's modem names of the six modes.
  static std::string modemName(int32_t mode) {
    const std::string rate = (mode & 16) ? "125" : (mode & 8) ? "63" : "31";
    return ((mode & 7) == 1 ? "QPSK" : "BPSK") + rate;
  }

  // fldigi, on `mode` at `carrier` Hz, hears the audio (48 kHz, within +-1); the job's number.
  std::size_t decode(int32_t mode, int32_t carrier, const fvec& audio) {
    const std::size_t job = jobs_++;
    writeWav48k(dir_.file(name(job, "heard.wav")), audio);
    list_ += "decode\t" + modemName(mode) + "\t" + std::to_string(carrier) + "\t" + dir_.file(name(job, "heard.wav")) +
             "\t" + dir_.file(name(job, "decoded.txt")) + "\n";
    return job;
  }
  // fldigi sends the text on `mode` at `carrier` Hz; the job's number.
  std::size_t send(int32_t mode, int32_t carrier, const std::string& text) {
    const std::size_t job = jobs_++;
    std::ofstream(dir_.file(name(job, "text.txt")), std::ios::binary) << text;
    list_ += "send\t" + modemName(mode) + "\t" + std::to_string(carrier) + "\t" + dir_.file(name(job, "text.txt")) +
             "\t" + dir_.file(name(job, "sent.wav")) + "\n";
    return job;
  }

  // Runs every job; false when the peer failed (the log tells why).
  bool run() {
    std::ofstream(dir_.file("jobs.txt")) << list_;
    const std::string command =
        "/usr/bin/python3 " VESTA_SOURCE_DIR "/tests/modes/fldigiPeer.py " + quoted(dir_.path()) + " >" +
        quoted(dir_.file("helper.out")) + " 2>&1";
    return std::system(command.c_str()) == 0;
  }

  // What fldigi decoded in a decode job.
  std::string decoded(std::size_t job) const { return readFile(dir_.file(name(job, "decoded.txt"))); }
  // What fldigi sent in a send job, as recorded from its audio output.
  fvec sent(std::size_t job) const { return readSound48k(dir_, dir_.file(name(job, "sent.wav"))); }
  // The helper's log and output, for a failure message.
  std::string log() const { return readFile(dir_.file("peer.log")) + readFile(dir_.file("helper.out")); }

 private:
  static std::string name(std::size_t job, const std::string& what) { return "job" + std::to_string(job) + "-" + what; }

  tempDir dir_;
  std::string list_;
  std::size_t jobs_ = 0;
};

}  // namespace vc::test
