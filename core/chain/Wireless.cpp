#include "chain/Wireless.h"

#include <algorithm>
#include <array>
#include <cmath>
#include <exception>

#include <spdlog/spdlog.h>

#include "chain/AudioProvider.h"
#include "chain/micEqDefaults.h"
#include "platform/midiApi.h"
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

buff<float> flatCurve() { return buff<float>(micEqCurveLength, 1.0f); }

}  // namespace

Wireless::Wireless(const std::shared_ptr<syncTask>& creator) : asyncObject(ownExecutor(creator)) {
  const AudioProvider& catalogue = AudioProvider::instance();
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

std::shared_ptr<Wireless> makeWireless(const std::shared_ptr<syncTask>& creator) {
  auto w = std::make_shared<Wireless>(creator);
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
  const auto points = DefaultMicEQ.snapshot();
  for (std::size_t i = 0; i < std::min<std::size_t>(points.size(), micEqPoints); ++i) {
    auto equip = [point = points[i], version = micEqVersion_] {
      point->inp.onChange = [version] { version->fetch_add(1); };
      point->outp.onChange = [version] { version->fetch_add(1); };
    };
    // A point the front end made runs its sets on its own executor: its handlers are installed
    // there, so they are never replaced while one of its sets runs them.
    if (!points[i]->executor() || points[i]->executor() == executor())
      equip();
    else
      points[i]->queueSeqItem("Wireless.equipMicEqPoint", std::move(equip));
  }
  MidiEnabled.onChange = [this] { onMidiEnabled(); };
}

void Wireless::onMidiEnabled() {
  if (!MidiEnabled.get()) {
    if (ports_) ports_->closeInputs();
    return;
  }
  try {
    if (!ports_) ports_ = std::make_unique<MidiPorts>(platform::midiApi(), reportMidiData);
    MidiDevices.set(ports_->enumerate(), true);
  } catch (const std::exception& e) {
    spdlog::error("midi enable {}", e.what());
  } catch (...) {
    spdlog::error("midi enable ");
  }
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
  const auto points = DefaultMicEQ.snapshot();
  if (points.size() < micEqPoints) return flatCurve();
  std::array<float, micEqPoints> f{}, g{};
  for (std::size_t i = 0; i < micEqPoints; ++i) {
    f[i] = static_cast<float>(points[i]->inp.get());
    g[i] = static_cast<float>(points[i]->outp.get());
  }
  return micEqCurveFromPoints(f.data(), g.data(), micEqPoints);
}

buff<float> micEqCurveFromPoints(const float* frequencies, const float* gains, std::size_t count) {
  if (count < micEqPoints) return flatCurve();
  // The first segment starts at 0 Hz whatever point 0 says; a segment of zero width, or a value
  // that is not a number, would put infinities or NaNs into the transmit audio.
  float lower = 0.0f;
  for (std::size_t k = 0; k < micEqPoints; ++k) {
    if (!std::isfinite(frequencies[k]) || !std::isfinite(gains[k])) return flatCurve();
    if (k > 0) {
      if (frequencies[k] == lower) return flatCurve();
      lower = frequencies[k];
    }
  }

  buff<float> curve(micEqCurveLength);
  float lowF = 0.0f, lowG = gains[0], highF = frequencies[1], highG = gains[1];
  std::size_t k = 1;
  for (std::size_t j = 0; j < micEqCurveLength; ++j) {
    const float f = static_cast<float>(j) * micEqBinHz;
    while (f > highF && k < micEqPoints - 1) {
      lowF = highF;
      lowG = highG;
      ++k;
      highF = frequencies[k];
      highG = gains[k];
    }
    curve[j] = lowG + (f - lowF) / (highF - lowF) * (highG - lowG);
  }
  return curve;
}

buff<float> buildMicEqCurve() {
  if (auto w = currentWireless()) return w->buildMicEqCurve();
  return flatCurve();
}

}  // namespace vc
