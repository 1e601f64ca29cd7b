// MIDI controllers: the input and output ports found on the system, and the parser that turns
// each incoming message (and NRPN control-change sequences) into one MidiData report.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include <RtMidi.h>

namespace vc {

// Where parsed messages go: (kind, a, b, c) as the MidiData callback takes them.
using midiReport = void (*)(int32_t kind, int32_t a, int32_t b, int32_t c);

// Control changes 99, 98, 6 and 38 on one channel select a non-registered parameter and set its
// 14-bit value; each channel keeps its own progress through that sequence.
class nrpnParser {
 public:
  struct channelState {
    int32_t parameter = 0;
    int32_t value = 0;
    int32_t state = 0;  // 0 idle, 1 after 99, 2 after 98, 3 after 6
  };

  void parse(const unsigned char* m, std::size_t length, midiReport report);
  const channelState& channel(int i) const { return channels_[static_cast<std::size_t>(i)]; }

 private:
  bool controlChange(const unsigned char* m, midiReport report);
  std::array<channelState, 16> channels_{};
};

class MidiInPort {
 public:
  MidiInPort(RtMidi::Api api, std::string name, int32_t number, midiReport report);
  MidiInPort(const MidiInPort&) = delete;
  MidiInPort& operator=(const MidiInPort&) = delete;
  ~MidiInPort();

  const std::string& name() const noexcept { return name_; }
  int32_t number() const noexcept { return number_; }
  bool isOpen() const { return client_ && client_->isPortOpen(); }

  bool present = true;

 private:
  static void onMessage(double stamp, std::vector<unsigned char>* message, void* user);

  std::unique_ptr<RtMidiIn> client_;
  std::string name_;
  int32_t number_;
  midiReport report_;
  // Touched only by the MIDI input thread.
  nrpnParser parser_;
};

class MidiOutPort {
 public:
  MidiOutPort(RtMidi::Api api, std::string name, int32_t number);
  MidiOutPort(const MidiOutPort&) = delete;
  MidiOutPort& operator=(const MidiOutPort&) = delete;
  ~MidiOutPort();

  // Opens the port on first use (by its name: numbers shift as other clients come and go) and
  // sends the first size bytes of (b0, b1, b2); size is 1 to 3.
  void send(int32_t size, int32_t b0, int32_t b1, int32_t b2);

  const std::string& name() const noexcept { return name_; }
  int32_t number() const noexcept { return number_; }

  bool present = true;

 private:
  RtMidi::Api api_;
  std::unique_ptr<RtMidiOut> client_;
  std::string name_;
  int32_t number_;
};

class MidiPorts {
 public:
  MidiPorts(RtMidi::Api api, midiReport report);
  MidiPorts(const MidiPorts&) = delete;
  MidiPorts& operator=(const MidiPorts&) = delete;
  ~MidiPorts();

  // Opens every new input port, drops vanished ones, keeps the rest; returns the input port
  // names, each followed by "\r\n".
  std::string enumerate();
  void closeInputs();

  const std::vector<std::unique_ptr<MidiInPort>>& inputs() const noexcept { return inputs_; }
  const std::vector<std::unique_ptr<MidiOutPort>>& outputs() const noexcept { return outputs_; }
  MidiOutPort* output(int32_t port) const;

 private:
  RtMidi::Api api_;
  midiReport report_;
  std::vector<std::unique_ptr<MidiInPort>> inputs_;
  std::vector<std::unique_ptr<MidiOutPort>> outputs_;
  std::unique_ptr<RtMidiIn> inputLister_;
  std::unique_ptr<RtMidiOut> outputLister_;
};

}  // namespace vc
