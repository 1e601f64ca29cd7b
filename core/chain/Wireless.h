// The process's root object: the sound devices channels can select, the microphone-equaliser
// points, the MIDI ports and the data folder.
#pragma once

#include <cstdint>
#include <memory>
#include <mutex>
#include <string>

#include "chain/AudioProvider.h"
#include "chain/calibLine.h"
#include "chain/micEqCurve.h"
#include "chain/MidiPorts.h"
#include "runtime/ValueLabelItem.h"
#include "runtime/asyncCollection.h"
#include "runtime/asyncObject.h"
#include "runtime/asyncProperty.h"
#include "runtime/bareEvent.h"
#include "runtime/buff.h"

namespace vc {

class Wireless : public asyncObject {
 public:
  // Given the creating context's executor; the object makes its own on the same pool. The device
  // lists come from the catalogue given, or from the process's own without one.
  explicit Wireless(const std::shared_ptr<syncTask>& creator, AudioProvider* provider = nullptr);
  ~Wireless() override;
  // Wireless_create: a new object becomes the process's registered one.
  static std::shared_ptr<Wireless> makeForApi(std::shared_ptr<syncTask> creator);

  asyncCollection<ValueLabelItem> outputDevices;
  asyncCollection<ValueLabelItem> inputDevices;
  asyncPersistantCollection<calibLine> DefaultMicEQ;
  bareEvent<void (*)(void*)> PlotCplxF;
  asyncProperty<bool> MidiEnabled{false};
  asyncProperty<std::string> MidiDevices;
  bareEvent<void (*)(int32_t, int32_t, int32_t, int32_t)> MidiData;

  // Body of "Wireless.Init()".
  void Init(std::string dataFolder);
  // Body of "Wireless.SendMidi()".
  void SendMidi(int32_t port, int32_t size, int32_t b0, int32_t b1, int32_t b2);

  // The equaliser curve of the first nine DefaultMicEQ points; any thread.
  buff<float> buildMicEqCurve() const;
  // Moves on every change of one of the first nine points; the modes rebuild their curve then.
  int32_t micEqVersion() const noexcept { return micEqVersion_.value(); }
  std::string dataFolder() const;
  const MidiPorts* midiPorts() const noexcept { return ports_.get(); }

 private:
  void onMidiEnabled();

  micEqVersionCounter micEqVersion_;
  // Init stores the folder on this object's executor; the SDRplay radio reads it from its own
  // (it keeps its copies of the vendor library there).
  mutable std::mutex folderLock_;
  std::string dataFolder_;
  std::unique_ptr<MidiPorts> ports_;
};

// Makes a Wireless object and registers it as the process's current one.
std::shared_ptr<Wireless> makeWireless(const std::shared_ptr<syncTask>& creator, AudioProvider* provider = nullptr);

inline std::shared_ptr<Wireless> Wireless::makeForApi(std::shared_ptr<syncTask> creator) {
  return makeWireless(creator);
}

// The registered instance, or empty once it is gone.
std::shared_ptr<Wireless> currentWireless();

// The curve of the registered instance; flat (all 1.0) when there is none.
buff<float> buildMicEqCurve();

// Hands one parsed MIDI message to the registered instance's MidiData callback (MIDI input thread).
void reportMidiData(int32_t kind, int32_t a, int32_t b, int32_t c);

}  // namespace vc
