#include "chain/MidiPorts.h"

#include <algorithm>
#include <cstdio>
#include <optional>

#include <spdlog/spdlog.h>

namespace vc {

namespace {

constexpr const char* inputClientName = "RtMidi Input Client";
constexpr const char* outputClientName = "RtMidi Output Client";

// Our own ports appear among the system's: our outputs as sources, our inputs as destinations.
// Listing them would let the engine hear what it sends.
bool isOwnPort(const std::string& name) {
  return name.rfind(outputClientName, 0) == 0 || name.rfind(inputClientName, 0) == 0;
}

void printError(RtMidiError::Type, const std::string& text, void*) {
  std::printf("error %s\n", text.c_str());
  std::fflush(stdout);
}

void logEnumerateError(RtMidiError::Type, const std::string& text, void*) { spdlog::error("midi enumerate {}", text); }

// The index of the port called name now; ports are numbered in the order they exist, so the
// numbers shift whenever another client comes or goes (our own ports among them).
template <class Client>
std::optional<unsigned> portNumberOf(Client& client, const std::string& name) {
  const unsigned count = client.getPortCount();
  for (unsigned i = 0; i < count; ++i)
    if (client.getPortName(i) == name) return i;
  return std::nullopt;
}

// Opens the port called name under portName. RtMidi looks the number up again inside openPort,
// after it has registered a port of its own, and other clients coming and going can shift the
// numbers in between: when the number no longer names the port after the open, the connection
// may have gone elsewhere, and the port is opened again. False when the port is gone.
template <class Client>
bool openByName(Client& client, const std::string& name, const char* portName) {
  for (int attempt = 0;; ++attempt) {
    const auto number = portNumberOf(client, name);
    if (!number) return false;
    client.openPort(*number, portName);
    if (!client.isPortOpen() || attempt == 4 || client.getPortName(*number) == name) return true;
    client.closePort();
  }
}

// Names of the ports as one consistent list. Each name is looked up in a fresh list of the
// system's ports, so while other clients come and go a port can vanish (an empty name) or slip
// past the index being read without leaving a gap: the list is read until two complete reads
// agree.
template <class Client>
std::vector<std::string> portNames(Client& lister) {
  std::vector<std::string> names, previous;
  bool previousComplete = false;
  for (int attempt = 0; attempt < 10; ++attempt) {
    names.clear();
    bool complete = true;
    const unsigned count = lister.getPortCount();
    for (unsigned i = 0; i < count; ++i) {
      try {
        std::string name = lister.getPortName(i);
        if (name.empty()) complete = false;
        names.push_back(std::move(name));
      } catch (const RtMidiError& e) {
        spdlog::error("midi enumerate {}", e.getMessage());
        complete = false;
        names.emplace_back();
      }
    }
    if (complete && previousComplete && names == previous) break;
    previous = names;
    previousComplete = complete;
  }
  return names;
}

// Brings a port list in line with the ports the lister finds now: ports whose names are still
// there stay as they are (with their first port number), new ones are made and appended,
// vanished ones are deleted. Returns the names found, each followed by "\r\n".
template <class Port, class Lister, class Make>
std::string syncPorts(std::vector<std::unique_ptr<Port>>& ports, Lister& lister, Make make) {
  std::string names;
  for (auto& p : ports) p->present = false;
  const std::vector<std::string> found = portNames(lister);
  for (std::size_t i = 0; i < found.size(); ++i) {
    const std::string& name = found[i];
    if (name.empty() || isOwnPort(name)) continue;
    names += name + "\r\n";
    const auto kept = std::find_if(ports.begin(), ports.end(), [&](const auto& p) { return p->name() == name; });
    if (kept != ports.end())
      (*kept)->present = true;
    else
      ports.push_back(make(name, static_cast<int32_t>(i)));
  }
  std::erase_if(ports, [](const std::unique_ptr<Port>& p) { return !p->present; });
  return names;
}

}  // namespace

void nrpnParser::parse(const unsigned char* m, std::size_t length, midiReport report) {
  if (length == 3) {
    if ((m[0] & 0x70) == 0x30 && controlChange(m, report)) return;
    if (report) report(3, m[0], m[1], m[2]);
  } else if (length == 2) {
    if (report) report(2, m[0], m[1], 0);
  }
}

bool nrpnParser::controlChange(const unsigned char* m, midiReport report) {
  const int32_t ch = m[0] & 0x0F;
  const int32_t controller = m[1] & 0x7F;
  const int32_t v = m[2] & 0x7F;
  channelState& s = channels_[static_cast<std::size_t>(ch)];
  if (controller == 99) {
    s.parameter = v * 128;
    s.value = 0;
    s.state = 1;
  } else if (controller == 98 && s.state == 1) {
    s.parameter |= v;
    s.state = 2;
  } else if (controller == 6 && s.state == 2) {
    s.value = v * 128;
    s.state = 3;
  } else if (controller == 38 && s.state == 3) {
    s.value |= v;
    s.state = 0;
    if (report) report(3, ch, s.parameter, s.value);
  } else {
    return false;
  }
  return true;
}

MidiInPort::MidiInPort(RtMidi::Api api, std::string name, int32_t number, midiReport report)
    : name_(std::move(name)), number_(number), report_(report) {
  try {
    client_ = std::make_unique<RtMidiIn>(api, inputClientName);
    client_->setCallback(onMessage, this);
    client_->setErrorCallback(printError, nullptr);
    // Never the port that now holds the old number: that can be any other, our own output too.
    if (!openByName(*client_, name_, "RtMidi Input")) spdlog::error("midi ctor {}", name_ + " is gone");
  } catch (const RtMidiError& e) {
    spdlog::error("midi ctor {}", e.getMessage());
  }
}

MidiInPort::~MidiInPort() {
  // The callback is never cancelled. RtMidi's cancelCallback empties the callback slot before it
  // clears the flag that the input thread tests first (JACK's process thread or RtMidi's ALSA
  // thread), so a message arriving in between makes that thread call a null function: the crash
  // seen when MIDI is switched off while a controller plays. Closing the port and destroying the
  // client end the input thread instead (the ALSA thread is joined; the JACK client is closed,
  // which waits for its process callback to return). Until then a late message only reaches
  // onMessage, and this object outlives the client.
  if (!client_) return;
  try {
    if (client_->isPortOpen()) client_->closePort();
  } catch (const RtMidiError& e) {
    spdlog::error("midi dtor {}", e.getMessage());
  }
  client_.reset();
}

void MidiInPort::onMessage(double, std::vector<unsigned char>* message, void* user) {
  if (!message || !user) return;
  auto* port = static_cast<MidiInPort*>(user);
  port->parser_.parse(message->data(), message->size(), port->report_);
}

MidiOutPort::MidiOutPort(RtMidi::Api api, std::string name, int32_t number)
    : api_(api), name_(std::move(name)), number_(number) {}

MidiOutPort::~MidiOutPort() {
  if (!client_) return;
  try {
    if (client_->isPortOpen()) client_->closePort();
  } catch (const RtMidiError& e) {
    spdlog::error("midi dtor {}", e.getMessage());
  }
}

void MidiOutPort::send(int32_t size, int32_t b0, int32_t b1, int32_t b2) {
  try {
    if (!client_) client_ = std::make_unique<RtMidiOut>(api_, outputClientName);
    if (!client_->isPortOpen() && !openByName(*client_, name_, "RtMidi Output")) {
      spdlog::error("midi send {}", name_ + " is gone");
      return;
    }
    const unsigned char bytes[3] = {static_cast<unsigned char>(b0), static_cast<unsigned char>(b1),
                                    static_cast<unsigned char>(b2)};
    client_->sendMessage(bytes, static_cast<std::size_t>(size));
    std::printf("%d %d %d %d sent\r\n", size, b0, b1, b2);
    std::fflush(stdout);
  } catch (const RtMidiError& e) {
    spdlog::error("midi send {}", e.getMessage());
  }
}

MidiPorts::MidiPorts(RtMidi::Api api, midiReport report) : api_(api), report_(report) {
  inputLister_ = std::make_unique<RtMidiIn>(api_, inputClientName);
  inputLister_->setErrorCallback(logEnumerateError, nullptr);
  outputLister_ = std::make_unique<RtMidiOut>(api_, outputClientName);
  outputLister_->setErrorCallback(logEnumerateError, nullptr);
}

MidiPorts::~MidiPorts() {
  // Every port closes before the listers go.
  inputs_.clear();
  outputs_.clear();
}

MidiOutPort* MidiPorts::output(int32_t port) const {
  if (port < 0 || static_cast<std::size_t>(port) >= outputs_.size()) return nullptr;
  return outputs_[static_cast<std::size_t>(port)].get();
}

void MidiPorts::closeInputs() { inputs_.clear(); }

std::string MidiPorts::enumerate() {
  const std::string names = syncPorts(inputs_, *inputLister_, [this](const std::string& name, int32_t number) {
    return std::make_unique<MidiInPort>(api_, name, number, report_);
  });
  // The output names are not reported.
  syncPorts(outputs_, *outputLister_,
            [this](const std::string& name, int32_t number) { return std::make_unique<MidiOutPort>(api_, name, number); });
  return names;
}

}  // namespace vc
