#include "chain/Wireless.h"

#include <spdlog/spdlog.h>

#include "chain/AudioProvider.h"
#include "chain/micEqDefaults.h"
#include "platform/midiApi.h"
#include "runtime/runLogged.h"
#include "runtime/vothreadPool.h"

namespace vc {

namespace {

// The registered instance. Modes and the SDRplay radio take a shared reference through the weak
// one; the MIDI input thread only reads the callback under the lock, so it never ends up holding
// the last reference and destroying the ports from inside their own callback.
struct registration {
  std::mutex lock;
  std::weak_ptr<Wireless> current;
  Wireless* raw = nullptr;
};

registration& registry() {
  static auto* r = new registration;
  return *r;
}

std::shared_ptr<syncTask> ownExecutor(const std::shared_ptr<syncTask>& creator) {
  if (!creator) return nullptr;
  return makeSyncTask(creator->pool());
}

}  // namespace

Wireless::Wireless(const std::shared_ptr<syncTask>& creator, AudioProvider* provider)
    : asyncObject(ownExecutor(creator)) {
  const AudioProvider& catalogue = provider ? *provider : AudioProvider::instance();
  for (const auto& out : catalogue.outputs())
    outputDevices.add(makeValueLabelItem(executor(), out.device, out.name.c_str()));
  int32_t position = 0;
  for (const auto& in : catalogue.inputs())
    inputDevices.add(makeValueLabelItem(executor(), position++, in->name().c_str()));
}

Wireless::~Wireless() {
  {
    std::lock_guard<std::mutex> l(registry().lock);
    if (registry().raw == this) {
      registry().raw = nullptr;
      registry().current.reset();
    }
  }
  ports_.reset();
}

std::shared_ptr<Wireless> makeWireless(const std::shared_ptr<syncTask>& creator, AudioProvider* provider) {
  auto w = std::make_shared<Wireless>(creator, provider);
  std::lock_guard<std::mutex> l(registry().lock);
  registry().current = w;
  registry().raw = w.get();
  return w;
}

std::shared_ptr<Wireless> currentWireless() {
  std::lock_guard<std::mutex> l(registry().lock);
  return registry().current.lock();
}

void reportMidiData(int32_t kind, int32_t a, int32_t b, int32_t c) {
  void (*cb)(int32_t, int32_t, int32_t, int32_t) = nullptr;
  {
    std::lock_guard<std::mutex> l(registry().lock);
    if (registry().raw) cb = registry().raw->MidiData.get();
  }
  if (cb) cb(kind, a, b, c);
}

std::string Wireless::dataFolder() const {
  std::lock_guard<std::mutex> l(folderLock_);
  return dataFolder_;
}

void Wireless::Init(std::string dataFolder) {
  {
    std::lock_guard<std::mutex> l(folderLock_);
    dataFolder_ = std::move(dataFolder);
  }
  if (DefaultMicEQ.size() == 0) {
    for (double f : defaultMicEqFrequencies) {
      auto point = std::make_shared<calibLine>(executor());
      point->inp.set(f, true);
      point->outp.set(1.0, true);
      DefaultMicEQ.add(std::move(point));
    }
  }
  // Only the points that exist are watched; a shorter list gives a flat curve.
  micEqVersion_.watch(DefaultMicEQ.snapshot(), executor());
  MidiEnabled.onChange = [this] { onMidiEnabled(); };
}

void Wireless::onMidiEnabled() {
  if (!MidiEnabled.get()) {
    if (ports_) ports_->closeInputs();
    return;
  }
  runLogged({"midi enable {}", "midi enable "}, nullptr, [&] {
    if (!ports_) ports_ = std::make_unique<MidiPorts>(platform::midiApi(), reportMidiData);
    MidiDevices.set(ports_->enumerate(), true);
  });
}

void Wireless::SendMidi(int32_t port, int32_t size, int32_t b0, int32_t b1, int32_t b2) {
  if (!ports_) return;
  MidiOutPort* out = ports_->output(port);
  if (!out) return;
  // The message holds three bytes at most.
  if (size < 1 || size > 3) {
    spdlog::error("midi send size {}", size);
    return;
  }
  out->send(size, b0, b1, b2);
}

buff<float> Wireless::buildMicEqCurve() const {
  // The front end may reset the list while a channel builds its curve: work on a copy.
  return vc::buildMicEqCurve(DefaultMicEQ.snapshot());
}

buff<float> buildMicEqCurve() {
  if (auto w = currentWireless()) return w->buildMicEqCurve();
  return buildMicEqCurve({});  // no points: flat
}

}  // namespace vc
